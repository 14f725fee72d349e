#pragma once

#include <filesystem>
#include <string>

namespace velnor::testing {

/// A certificate and its private key, both PEM.
struct ServerIdentity {
  std::string certificatePEM;
  std::string privateKeyPEM;
};

/// Certificates made for one test run with OpenSSL: a certificate authority of the run and server
/// identities for loopback servers. Nothing is kept between runs.
///
/// `shared()` makes them once per process, writes the authority to a file in a temporary folder
/// and names that file in SSL_CERT_FILE, so the URL-loading TLS context trusts it. The context
/// reads the variable when it is first used: call `shared()` before the process's first HTTPS
/// request (a fixture's SetUp does).
class TestPKI {
public:
  static TestPKI& shared();

  /// The authority's certificate file (PEM), for clients such as curl.
  const std::filesystem::path& authorityFile() const { return authorityFile_; }
  /// For "localhost" and 127.0.0.1, issued by the run's authority.
  const ServerIdentity& trusted() const { return trusted_; }
  /// For "localhost" and 127.0.0.1, signed by itself: no client trusts it.
  const ServerIdentity& selfSigned() const { return selfSigned_; }
  /// Issued by the run's authority for "other.example" only: good, but for another host.
  const ServerIdentity& otherHost() const { return otherHost_; }

  TestPKI(const TestPKI&) = delete;
  TestPKI& operator=(const TestPKI&) = delete;

private:
  TestPKI();

  std::filesystem::path folder_;
  std::filesystem::path authorityFile_;
  ServerIdentity trusted_;
  ServerIdentity selfSigned_;
  ServerIdentity otherHost_;
};

} // namespace velnor::testing
