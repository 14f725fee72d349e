#include "platform/url/TLSContext.h"

#include <boost/asio/error.hpp>
#include <boost/asio/ip/address.hpp>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace platform {

namespace {

boost::system::error_code lastSSLError() {
  return {static_cast<int>(::ERR_get_error()), boost::asio::error::get_ssl_category()};
}

} // namespace

boost::asio::ssl::context& sharedTLSClientContext() {
  static boost::asio::ssl::context context = [] {
    // Connections run on worker threads that may still be inside a TLS exchange while the
    // process exits (a report sent at will-terminate, say): OpenSSL must not free its tables in
    // an exit handler under them. This is the process's first OpenSSL call, so the choice holds.
    ::OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr);
    boost::asio::ssl::context made(boost::asio::ssl::context::tls_client);
    ::SSL_CTX_set_min_proto_version(made.native_handle(), TLS1_2_VERSION);
    made.set_default_verify_paths();
    made.set_verify_mode(boost::asio::ssl::verify_peer);
    return made;
  }();
  return context;
}

namespace detail {

boost::system::error_code prepareTLSClientHandle(void* handle, const std::string& host) {
  auto* ssl = static_cast<SSL*>(handle);
  boost::system::error_code parseError;
  (void)boost::asio::ip::make_address(host, parseError);
  const bool isAddress = !parseError;
  // Server name indication is for host names only; an address is checked as an address.
  if (!isAddress && ::SSL_set_tlsext_host_name(ssl, host.c_str()) != 1)
    return lastSSLError();
  X509_VERIFY_PARAM* param = ::SSL_get0_param(ssl);
  ::X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  const int set = isAddress ? ::X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
                            : ::X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
  if (set != 1)
    return lastSSLError();
  return {};
}

} // namespace detail

} // namespace platform
