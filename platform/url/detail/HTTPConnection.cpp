#include "platform/url/detail/HTTPConnection.h"

#include "platform/url/TLSContext.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <cerrno>
#include <openssl/ssl.h>
#include <sys/socket.h>

namespace platform::detail {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;

namespace {

/// The largest reply header the session reads.
constexpr std::uint32_t kHeaderLimit = 64 * 1024;

auto collect(boost::system::error_code& error) {
  return asio::redirect_error(asio::use_awaitable, error);
}

} // namespace

HTTPConnection::HTTPConnection(asio::any_io_executor executor, Origin origin)
    : origin_(std::move(origin)), resolver_(executor) {
  if (origin_.secure)
    tls_ = std::make_unique<asio::ssl::stream<tcp::socket>>(executor, sharedTLSClientContext());
  else
    plain_ = std::make_unique<tcp::socket>(executor);
}

HTTPConnection::~HTTPConnection() = default;

tcp::socket& HTTPConnection::socket() {
  return tls_ ? tls_->next_layer() : *plain_;
}

asio::awaitable<std::optional<TransportFailure>> HTTPConnection::open(const Progress& progress) {
  boost::system::error_code error;
  const auto endpoints =
      co_await resolver_.async_resolve(origin_.host, std::to_string(origin_.port), collect(error));
  if (auto failure = failureOf(TransportStage::resolve, error))
    co_return failure;
  progress();

  co_await asio::async_connect(socket(), endpoints, collect(error));
  if (auto failure = failureOf(TransportStage::connect, error))
    co_return failure;
  // Requests are written whole; waiting to coalesce them would only add latency.
  socket().set_option(tcp::no_delay(true), error);
  progress();

  if (tls_) {
    error = prepareTLSClient(*tls_, origin_.host);
    if (!error)
      co_await tls_->async_handshake(asio::ssl::stream_base::client, collect(error));
    if (auto failure = failureOf(TransportStage::handshake, error))
      co_return failure;
    progress();
  }
  co_return std::nullopt;
}

asio::awaitable<ExchangeOutcome> HTTPConnection::exchange(HTTPRequestMessage& request,
                                                          bool headOnly, std::size_t bodyLimit,
                                                          const Progress& progress) {
  keepAlive_ = false;
  if (tls_)
    co_return co_await exchangeOn(*tls_, request, headOnly, bodyLimit, progress);
  co_return co_await exchangeOn(*plain_, request, headOnly, bodyLimit, progress);
}

template <class Stream>
asio::awaitable<ExchangeOutcome>
HTTPConnection::exchangeOn(Stream& stream, HTTPRequestMessage& request, bool headOnly,
                           std::size_t bodyLimit, const Progress& progress) {
  ExchangeOutcome outcome;
  boost::system::error_code error;
  // Over TLS a write counts only the records sent whole; a record cut short is nothing the server
  // can read.
  const std::size_t written = co_await http::async_write(stream, request, collect(error));
  outcome.requestStarted = written > 0;
  outcome.failure = failureOf(TransportStage::send, error);
  if (outcome.failure)
    co_return outcome;
  progress();

  std::optional<http::response_parser<http::vector_body<std::uint8_t>>> parser;
  for (;;) {
    parser.emplace();
    parser->header_limit(kHeaderLimit);
    parser->body_limit(bodyLimit);
    parser->skip(headOnly);
    while (!parser->is_done()) {
      const std::size_t used =
          co_await http::async_read_some(stream, buffer_, *parser, collect(error));
      if (used > 0 || buffer_.size() > 0 || parser->got_some())
        outcome.replyStarted = true;
      // A TLS server may end a reply that runs to the end of the connection without saying
      // goodbye; the reply is still whole when its length was the connection's.
      if (error == asio::ssl::error::stream_truncated && parser->got_some() && parser->need_eof()) {
        error = {};
        parser->put_eof(error);
      }
      outcome.failure = failureOf(TransportStage::receive, error);
      if (outcome.failure)
        co_return outcome;
      progress();
    }
    // Informational replies (other than a protocol switch) precede the real one.
    const unsigned status = parser->get().result_int();
    if (status < 100 || status >= 200 || status == 101)
      break;
  }
  keepAlive_ = parser->get().keep_alive() && !parser->need_eof();
  outcome.response = parser->release();
  co_return outcome;
}

std::optional<TransportFailure> HTTPConnection::failureOf(TransportStage stage,
                                                          boost::system::error_code error) const {
  // A step that completed after abort() counts as aborted, whatever it managed to do.
  if (aborted_ && !error)
    error = asio::error::operation_aborted;
  if (!error)
    return std::nullopt;
  return TransportFailure{stage, error};
}

void HTTPConnection::abort() {
  aborted_ = true;
  keepAlive_ = false;
  resolver_.cancel();
  boost::system::error_code ignored;
  socket().close(ignored);
}

bool HTTPConnection::isReusable() {
  if (aborted_ || !keepAlive_ || buffer_.size() > 0 || !socket().is_open())
    return false;
  if (tls_ && ::SSL_pending(tls_->native_handle()) > 0)
    return false;
  // Anything to read on an idle connection (the end of the stream, an alert, a stray reply)
  // means the server is done with it.
  char byte = 0;
  const auto peeked = ::recv(socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

} // namespace platform::detail
