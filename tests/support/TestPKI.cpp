/*
 * Generates a throwaway certificate authority and server identities with OpenSSL for the process.
 * The constructor creates the authority's P-256 key and self-signed certificate, then calls
 * identity() for each server identity, which makes a key and a certificate issued by that
 * authority or by itself, returned as PEM. shared() builds the one instance on first call. The
 * constructor also writes the authority's PEM to a new temporary folder, points SSL_CERT_FILE at
 * it and registers an exit handler that removes the folder.
 */
#include "tests/support/TestPKI.h"

#include <cstdlib>
#include <fstream>
#include <memory>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdexcept>
#include <unistd.h>

namespace velnor::testing {

namespace {

// One deleter for every OpenSSL object here, so keys, certificates, extensions and BIOs are freed
// even when check() throws midway.
struct Free {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  void operator()(X509* certificate) const { X509_free(certificate); }
  void operator()(X509_EXTENSION* extension) const { X509_EXTENSION_free(extension); }
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Certificate = std::unique_ptr<X509, Free>;

void check(bool ok, const char* what) {
  if (!ok)
    throw std::runtime_error(std::string("test PKI: ") + what + " failed");
}

Key makeKey() {
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation");
  return key;
}

void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  // Passing the signer as the issuer lets "keyid" copy the signer's subject key identifier, while
  // "hash" derives one from the subject's own public key.
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, Free> extension(
      X509V3_EXT_conf_nid(nullptr, &context, nid, value));
  check(extension != nullptr, "extension");
  check(X509_add_ext(certificate, extension.get(), -1) == 1, "adding an extension");
}

/// A certificate for `key` named `commonName`; issued by `issuer` (signed with `issuerKey`), or
/// by itself when `issuer` is null. `names` is a subjectAltName value, empty for an authority.
Certificate makeCertificate(EVP_PKEY* key, const char* commonName, X509* issuer,
                            EVP_PKEY* issuerKey, const std::string& names) {
  // Counts up across every certificate the process makes: the authority gets 1, then trusted 2,
  // self-signed 3 and other host 4.
  static long serial = 1;
  Certificate certificate(X509_new());
  check(certificate != nullptr, "certificate");
  X509* made = certificate.get();
  // The value 2 means X.509 v3, which the extensions below require.
  X509_set_version(made, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(made), serial++);
  // Valid from an hour before now until 30 days after.
  X509_gmtime_adj(X509_getm_notBefore(made), -3600);
  X509_gmtime_adj(X509_getm_notAfter(made), 30L * 24 * 3600);
  check(X509_set_pubkey(made, key) == 1, "public key");
  X509_NAME* subject = X509_get_subject_name(made);
  X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Velnor tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  // With a null issuer the certificate is its own signer: its issuer name equals its subject, and
  // it is signed with its own key below.
  X509* signer = issuer != nullptr ? issuer : made;
  check(X509_set_issuer_name(made, X509_get_subject_name(signer)) == 1, "issuer name");
  addExtension(made, signer, NID_subject_key_identifier, "hash");
  // An empty names string marks an authority that may sign certificates; otherwise the certificate
  // is a leaf limited to TLS server use for the given names.
  if (names.empty()) {
    addExtension(made, signer, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(made, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExtension(made, signer, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(made, signer, NID_key_usage, "critical,digitalSignature");
    addExtension(made, signer, NID_ext_key_usage, "serverAuth");
    addExtension(made, signer, NID_subject_alt_name, names.c_str());
    // A self-signed leaf has no other key to point to, so only issued leaves get an authority key
    // identifier.
    if (issuer != nullptr)
      addExtension(made, signer, NID_authority_key_identifier, "keyid");
  }
  check(X509_sign(made, issuerKey != nullptr ? issuerKey : key, EVP_sha256()) > 0, "signing");
  return certificate;
}

std::string readAll(BIO* bio) {
  char* data = nullptr;
  // The BIO still owns the data; the returned string copies it before the caller's handle frees
  // the BIO.
  const long size = BIO_get_mem_data(bio, &data);
  return {data, static_cast<std::size_t>(size)};
}

std::string pem(X509* certificate) {
  std::unique_ptr<BIO, Free> bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_X509(bio.get(), certificate) == 1, "certificate PEM");
  return readAll(bio.get());
}

std::string pem(EVP_PKEY* key) {
  std::unique_ptr<BIO, Free> bio(BIO_new(BIO_s_mem()));
  // No cipher and no passphrase, so the key is written unencrypted and the server can load it as
  // it is.
  check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "key PEM");
  return readAll(bio.get());
}

ServerIdentity identity(const char* commonName, const std::string& names, X509* issuer,
                        EVP_PKEY* issuerKey) {
  auto key = makeKey();
  auto certificate = makeCertificate(key.get(), commonName, issuer, issuerKey, names);
  return {pem(certificate.get()), pem(key.get())};
}

} // namespace

TestPKI& TestPKI::shared() {
  // Never deleted, so the exit handler registered in the constructor can still read folder_ when
  // the process ends.
  static auto* pki = new TestPKI();
  return *pki;
}

TestPKI::TestPKI() {
  // The first OpenSSL call of a test process, as the app's first is the URL stand-in's: without
  // OpenSSL's exit handler, which would free every thread's OpenSSL state while a queue thread
  // that is just ending frees its own (a double free at exit).
  ::OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr);
  auto authorityKey = makeKey();
  auto authority =
      makeCertificate(authorityKey.get(), "Velnor test authority", nullptr, nullptr, {});
  trusted_ =
      identity("localhost", "DNS:localhost,IP:127.0.0.1", authority.get(), authorityKey.get());
  selfSigned_ = identity("localhost", "DNS:localhost,IP:127.0.0.1", nullptr, nullptr);
  otherHost_ = identity("other.example", "DNS:other.example", authority.get(), authorityKey.get());

  // mkdtemp replaces the trailing XXXXXX in place with a unique name and creates the folder, so
  // pattern then holds its path.
  std::string pattern = (std::filesystem::temp_directory_path() / "velnor-pki-XXXXXX").string();
  check(::mkdtemp(pattern.data()) != nullptr, "temporary folder");
  folder_ = pattern;
  authorityFile_ = folder_ / "authority.pem";
  std::ofstream(authorityFile_) << pem(authority.get());
  ::setenv("SSL_CERT_FILE", authorityFile_.c_str(), 1);
  // The folder goes when the process ends.
  std::atexit([] {
    std::error_code ignored;
    // The error code overload keeps removal at exit from throwing.
    std::filesystem::remove_all(shared().folder_, ignored);
  });
}

} // namespace velnor::testing
