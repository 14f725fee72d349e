#pragma once

#include "platform/url/detail/TransportError.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/vector_body.hpp>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::detail {

/// Where a connection leads: connections are kept and reused per origin.
struct Origin {
  bool secure = false;
  std::string host;
  std::uint16_t port = 0;
  friend auto operator<=>(const Origin&, const Origin&) = default; // NOLINT(modernize-use-nullptr)
};

using HTTPRequestMessage =
    boost::beast::http::request<boost::beast::http::vector_body<std::uint8_t>>;
using HTTPResponseMessage =
    boost::beast::http::response<boost::beast::http::vector_body<std::uint8_t>>;

/// A failure of the transport and where it happened.
struct TransportFailure {
  TransportStage stage;
  boost::system::error_code error;
};

/// What one request on a connection gave: the reply, or the failure, whether any of the request
/// had been written before it, and whether any byte of a reply had arrived.
struct ExchangeOutcome {
  std::optional<HTTPResponseMessage> response;
  std::optional<TransportFailure> failure;
  /// False only when the connection took nothing of the request: the server cannot have seen it.
  bool requestStarted = false;
  bool replyStarted = false;
};

/// One HTTP/1.1 connection, plain or TLS, whose I/O runs on one queue's executor. It is opened
/// once, carries one request at a time, and can be kept for the next request while the server
/// keeps it open.
class HTTPConnection {
public:
  /// Reports progress (a step of the connection or of an exchange) to whoever watches time-outs.
  using Progress = std::function<void()>;

  HTTPConnection(boost::asio::any_io_executor executor, Origin origin);
  ~HTTPConnection();
  HTTPConnection(const HTTPConnection&) = delete;
  HTTPConnection& operator=(const HTTPConnection&) = delete;

  const Origin& origin() const { return origin_; }

  /// Resolves the host, connects, and for a secure origin makes the TLS handshake with the
  /// server's certificate and host name verified.
  boost::asio::awaitable<std::optional<TransportFailure>> open(const Progress& progress);

  /// Sends `request` and reads the whole reply (informational replies are skipped). `headOnly`
  /// reads no body. A reply body longer than `bodyLimit` fails the exchange.
  boost::asio::awaitable<ExchangeOutcome> exchange(HTTPRequestMessage& request, bool headOnly,
                                                   std::size_t bodyLimit, const Progress& progress);

  /// Stops what is in progress at once: a pending step completes with an error, and the
  /// connection is closed for good.
  void abort();

  /// True when the connection can carry another request: the last reply was complete and let the
  /// connection stay open, nothing unread is left, and the server has not closed its end or sent
  /// anything since (checked without blocking).
  bool isReusable();

  /// The descriptor of the connection's socket.
  int nativeSocket() { return socket().native_handle(); }

private:
  template <class Stream>
  boost::asio::awaitable<ExchangeOutcome> exchangeOn(Stream& stream, HTTPRequestMessage& request,
                                                     bool headOnly, std::size_t bodyLimit,
                                                     const Progress& progress);
  boost::asio::ip::tcp::socket& socket();
  /// The failure of a step at `stage` that ended with `error`, or that ended after `abort`.
  std::optional<TransportFailure> failureOf(TransportStage stage,
                                            boost::system::error_code error) const;

  Origin origin_;
  boost::asio::ip::tcp::resolver resolver_;
  std::unique_ptr<boost::asio::ip::tcp::socket> plain_;
  std::unique_ptr<boost::asio::ssl::stream<boost::asio::ip::tcp::socket>> tls_;
  boost::beast::flat_buffer buffer_;
  bool keepAlive_ = false;
  bool aborted_ = false;
};

} // namespace platform::detail
