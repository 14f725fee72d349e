#pragma once

#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream_base.hpp>
#include <boost/system/error_code.hpp>
#include <string>

namespace platform {

/// The TLS client context every URL-loading connection shares: TLS 1.2 or later, peers verified
/// against the system's trust store (OpenSSL's SSL_CERT_FILE / SSL_CERT_DIR add anchors, as tests
/// do with a CA of their own).
boost::asio::ssl::context& sharedTLSClientContext();

/// Prepares a client stream's native handle for `host`: the server name it asks for, and the
/// name its certificate must carry. Returns the failure when OpenSSL refuses either.
template <typename Stream>
[[nodiscard]] boost::system::error_code prepareTLSClient(Stream& stream, const std::string& host);

namespace detail {
[[nodiscard]] boost::system::error_code prepareTLSClientHandle(void* ssl, const std::string& host);
} // namespace detail

template <typename Stream>
boost::system::error_code prepareTLSClient(Stream& stream, const std::string& host) {
  return detail::prepareTLSClientHandle(stream.native_handle(), host);
}

} // namespace platform
