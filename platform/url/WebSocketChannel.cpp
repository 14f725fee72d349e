#include "platform/url/WebSocketChannel.h"

#include "platform/url/TLSContext.h"
#include "platform/url/URLError.h"
#include "platform/url/WebSocketSession.h"
#include "platform/url/detail/TransportError.h"

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cerrno>
#include <utility>

namespace platform::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using boost::system::error_code;

namespace {

/// Bytes read per step; a message is gathered from as many steps as it takes.
constexpr std::size_t readChunk = std::size_t{64} * 1024;
/// A buffer that held a message larger than this is given back instead of kept for the next one.
constexpr std::size_t keptBufferCapacity = std::size_t{64} * 1024;
/// The protocol's limit on a close reason.
constexpr std::size_t maximumCloseReason = 123;
/// How long the transport may take to end once the socket is closing: after the peer's close frame
/// (our answer is written, then the peer is expected to end TCP and TLS), after a close of ours
/// (counted from the cancel: the peer's answer, then its end of TCP and TLS) and after the
/// WebSocket layer failed the connection (its close sent, then the peer's end awaited). A peer
/// that takes longer is cut off then, whatever it does.
constexpr std::chrono::seconds closeLinger{1};

} // namespace

WebSocketChannel::WebSocketChannel(WebSocketTask& task)
    : task_(task), queue_("com.velnor.url.websocket"),
      timer_(queue_, TaskShutdownBehavior::continueOnShutdown), resolver_(queue_.executor()) {}

WebSocketChannel::~WebSocketChannel() = default;

template <typename Work> void WebSocketChannel::withStream(Work&& work) {
  std::visit(
      [&](auto& stream) {
        if constexpr (!std::is_same_v<std::decay_t<decltype(stream)>, std::monostate>)
          work(stream);
      },
      stream_);
}

void WebSocketChannel::resume() {
  if (phase_ != Phase::suspended)
    return;
  const auto& url = task_.request_.url;
  const std::string scheme = url.scheme();
  const bool secure = scheme == "wss";
  if (!secure && scheme != "ws")
    return fail(urlError(URLErrorCode::unsupportedURL));
  host_ = url.host();
  if (host_.empty())
    return fail(urlError(URLErrorCode::badURL));
  const auto port = url.port();
  port_ = std::to_string(port.value_or(secure ? 443 : 80));
  hostHeader_ = host_.find(':') == std::string::npos ? host_ : "[" + host_ + "]";
  if (port)
    hostHeader_ += ":" + port_;
  target_ = url.requestTarget();

  phase_ = Phase::opening;
  const double seconds = std::min(task_.request_.timeoutInterval,
                                  task_.session_->configuration().timeoutIntervalForRequest);
  timeout_ = std::chrono::duration_cast<DispatchClock::duration>(
      std::chrono::duration<double>(std::max(seconds, 0.0)));
  noteActivity();
  armTimer();
  if (secure)
    stream_.emplace<SecureStream>(queue_.executor(), sharedTLSClientContext());
  else
    stream_.emplace<PlainStream>(queue_.executor());
  resolver_.async_resolve(host_, port_,
                          [self = self()](const error_code& error, const auto& found) {
                            self->channel_->onResolved(error, found);
                          });
}

void WebSocketChannel::onResolved(const error_code& error,
                                  const tcp::resolver::results_type& found) {
  if (phase_ != Phase::opening)
    return;
  if (error)
    return fail(Step::resolve, error);
  withStream([&](auto& stream) {
    asio::async_connect(beast::get_lowest_layer(stream), found,
                        [self = self()](const error_code& connectError, const tcp::endpoint&) {
                          self->channel_->onConnected(connectError);
                        });
  });
}

void WebSocketChannel::onConnected(const error_code& error) {
  if (phase_ != Phase::opening)
    return;
  if (error)
    return fail(Step::connect, error);
  noteActivity();
  if (auto* secure = std::get_if<SecureStream>(&stream_)) {
    auto& tls = secure->next_layer().next_layer();
    if (auto prepared = prepareTLSClient(tls, host_))
      return fail(Step::secure, prepared);
    tls.async_handshake(asio::ssl::stream_base::client,
                        [self = self()](const error_code& tlsError) {
                          auto& channel = *self->channel_;
                          if (channel.phase_ != Phase::opening)
                            return;
                          if (tlsError)
                            return channel.fail(Step::secure, tlsError);
                          channel.noteActivity();
                          channel.upgrade();
                        });
    return;
  }
  upgrade();
}

void WebSocketChannel::upgrade() {
  withStream([&](auto& stream) {
    // Every bound runs on the dispatch clock: the opening and idle time-outs (armTimer) and the
    // end of a closing socket (closeLinger). The layer's own timer would hold a closing socket
    // for the whole time-out.
    websocket::stream_base::timeout limits{};
    limits.handshake_timeout = websocket::stream_base::none();
    limits.idle_timeout = websocket::stream_base::none();
    limits.keep_alive_pings = false;
    stream.set_option(limits);
    stream.read_message_max(WebSocketTask::maximumMessageSize);
    stream.control_callback(
        [this](websocket::frame_type kind, beast::string_view) { onControlFrame(kind); });
    stream.async_handshake(response_, hostHeader_, target_,
                           [self = self()](const error_code& upgradeError) {
                             self->channel_->onUpgraded(upgradeError);
                           });
  });
}

void WebSocketChannel::onUpgraded(const error_code& error) {
  // The answer was read when the upgrade succeeded or the WebSocket layer refused the answer;
  // other errors came before any answer.
  const bool answered =
      !error || error.category() == make_error_code(websocket::error::upgrade_declined).category();
  if (answered)
    task_.setResponse(
        HTTPURLResponse{task_.request_.url, static_cast<int>(response_.result_int()), {}});
  if (phase_ != Phase::opening)
    return;
  if (error)
    return answered ? fail(urlError(URLErrorCode::badServerResponse)) : fail(Step::upgrade, error);
  phase_ = Phase::open;
  noteActivity();
  std::optional<std::string> protocol;
  if (auto found = response_.find(beast::http::field::sec_websocket_protocol);
      found != response_.end())
    protocol = std::string(found->value());
  task_.session_->postEvent([task = self(), protocol](WebSocketSessionDelegate& delegate) {
    delegate.webSocketTaskDidOpen(task, protocol);
  });
  writePings();
  readNext();
}

void WebSocketChannel::readNext() {
  if (phase_ != Phase::open || reading_ || held_)
    return;
  reading_ = true;
  withStream([&](auto& stream) {
    stream.async_read_some(
        buffer_, readChunk,
        [self = self()](const error_code& error, std::size_t) { self->channel_->onRead(error); });
  });
}

void WebSocketChannel::onRead(const error_code& error) {
  reading_ = false;
  if (phase_ == Phase::open && error)
    onReadFailed(error);
  if (phase_ == Phase::ended) {
    // The closing handshake the peer started, or the close the WebSocket layer sent when it
    // failed the connection, is over or cut short.
    finishTransport();
    buffer_ = beast::flat_buffer();
    return;
  }
  if (phase_ != Phase::open)
    return; // Closing: the close's completion finishes the socket.
  noteActivity();
  bool done = false;
  bool text = false;
  withStream([&](auto& stream) {
    done = stream.is_message_done();
    text = stream.got_text();
  });
  if (done) {
    WebSocketMessage message{text ? WebSocketMessage::Kind::text : WebSocketMessage::Kind::binary,
                             beast::buffers_to_string(buffer_.data())};
    buffer_.consume(buffer_.size());
    if (buffer_.capacity() > keptBufferCapacity)
      buffer_ = beast::flat_buffer();
    deliver(std::move(message));
  }
  readNext();
}

void WebSocketChannel::onControlFrame(websocket::frame_type kind) {
  noteActivity();
  if (kind == websocket::frame_type::close)
    return onCloseFrame();
  if (kind != websocket::frame_type::pong || pingsAwaitingPong_ == 0)
    return;
  --pingsAwaitingPong_;
  auto handler = std::move(pongHandlers_.front());
  pongHandlers_.pop_front();
  task_.session_->post([handler = std::move(handler)] { handler(std::nullopt); });
}

void WebSocketChannel::deliver(WebSocketMessage message) {
  if (receives_.empty()) {
    held_ = std::move(message);
    return;
  }
  auto completion = std::move(receives_.front());
  receives_.pop_front();
  task_.session_->post(
      [completion = std::move(completion), message = std::move(message)] { completion(message); });
}

void WebSocketChannel::receive(WebSocketTask::ReceiveCompletion completion) {
  if (phase_ == Phase::ended) {
    task_.session_->post(
        [completion = std::move(completion), error = *endError_] { completion(error); });
    return;
  }
  if (held_) {
    task_.session_->post(
        [completion = std::move(completion), message = std::move(*held_)] { completion(message); });
    held_.reset();
    noteActivity(); // The wait was ours, not the peer's.
    readNext();
    return;
  }
  receives_.push_back(std::move(completion));
}

void WebSocketChannel::sendPing(WebSocketTask::PongHandler handler) {
  if (phase_ == Phase::ended) {
    task_.session_->post([handler = std::move(handler), error = *endError_] { handler(error); });
    return;
  }
  pongHandlers_.push_back(std::move(handler));
  writePings();
}

void WebSocketChannel::writePings() {
  if (phase_ != Phase::open || pingWriting_ || pingsAwaitingPong_ == pongHandlers_.size())
    return;
  pingWriting_ = true;
  // Counted from the start of the write: the pong may be read before the write's completion runs.
  ++pingsAwaitingPong_;
  withStream([&](auto& stream) {
    stream.async_ping(
        {}, [self = self()](const error_code& error) { self->channel_->onPingWritten(error); });
  });
}

void WebSocketChannel::onPingWritten(const error_code& error) {
  pingWriting_ = false;
  if (phase_ != Phase::open)
    return;
  if (error)
    return fail(Step::open, error);
  writePings();
}

void WebSocketChannel::cancel(int closeCode, const std::optional<std::string>& reason,
                              WorkInFlight::Token closing) {
  switch (phase_) {
  case Phase::suspended:
  case Phase::opening:
    task_.setState(WebSocketTask::State::canceling);
    return fail(urlError(URLErrorCode::cancelled));
  case Phase::open: {
    task_.setState(WebSocketTask::State::canceling);
    phase_ = Phase::closing;
    // The closing handshake and the end of the transport together take at most closeLinger.
    armLinger();
    std::string text = reason.value_or("");
    if (text.size() > maximumCloseReason)
      text.resize(maximumCloseReason);
    std::optional<std::vector<std::uint8_t>> bytes;
    if (reason)
      bytes.emplace(text.begin(), text.end());
    closing_ = Closed{closeCode, std::move(bytes)};
    closeInFlight_ = std::move(closing);
    websocket::close_reason frame(static_cast<std::uint16_t>(closeCode));
    frame.reason = text;
    withStream([&](auto& stream) {
      stream.async_close(
          frame, [self = self()](const error_code& error) { self->channel_->onClosedByUs(error); });
    });
    return;
  }
  case Phase::closing:
  case Phase::ended:
    return;
  }
}

void WebSocketChannel::onClosedByUs(const error_code&) {
  closeInFlight_.end();
  // The peer's answer was read (or the close failed): the socket ends now, and the transport ends
  // within what is left of the bound armed by the cancel.
  if (phase_ == Phase::closing) {
    const auto cancelled = urlError(URLErrorCode::cancelled);
    end(closing_, cancelled, cancelled, Transport::finish);
  }
  finishTransport();
}

void WebSocketChannel::onCloseFrame() {
  // The answer to a close of ours is left to the close's completion (onClosedByUs).
  if (phase_ != Phase::open)
    return;
  Closed closed{WebSocketTask::closeCodeNoStatusReceived, std::nullopt};
  withStream([&](auto& stream) {
    if (stream.reason().code != websocket::close_code::none)
      closed.code = static_cast<int>(stream.reason().code);
    // The reason bytes as the peer sent them, not as the WebSocket layer was handed them.
    const auto& reason = stream.next_layer().scanner().closeReason();
    if (reason && !reason->empty())
      closed.reason = *reason;
  });
  // The peer's close frame ends the socket, whatever the transport does next: writing the answer
  // and ending TCP (or TLS) may still fail on a peer that went away at once, and none of that is
  // a failure of the socket.
  end(std::move(closed), posixError(ENOTCONN), std::nullopt, Transport::finish);
}

void WebSocketChannel::noteActivity() {
  lastActivity_ = DispatchClock::now();
}

void WebSocketChannel::armTimer() {
  timer_.startAt(lastActivity_ + timeout_, [weak = std::weak_ptr<WebSocketTask>(self())] {
    if (auto task = weak.lock())
      task->channel_->onTimer();
  });
}

void WebSocketChannel::onTimer() {
  if (phase_ != Phase::opening && phase_ != Phase::open)
    return;
  // A message waiting for a receive means the reader is behind, not that the peer is silent.
  if (held_)
    noteActivity();
  if (DispatchClock::now() - lastActivity_ >= timeout_)
    return fail(urlError(URLErrorCode::timedOut));
  armTimer();
}

void WebSocketChannel::onReadFailed(const error_code& error) {
  // When the WebSocket layer failed the connection (a message above the maximum size, a frame
  // the protocol forbids), it has sent its close (1009, 1002 or 1007) and handed the transport
  // over: the failure is reported now, and the transport gets the bounded end of a close. Any
  // other failure is the transport's own, and it is closed at once.
  const auto failure = failureOf(Step::open, error);
  end(std::nullopt, failure, failure, teardownRequested() ? Transport::finish : Transport::close);
}

Error WebSocketChannel::failureOf(Step step, const error_code& error) {
  if (error == asio::error::operation_aborted)
    return urlError(URLErrorCode::cancelled);
  if (error == asio::error::timed_out)
    return urlError(URLErrorCode::timedOut);
  switch (step) {
  case Step::resolve:
    return urlError(urlErrorCode(TransportStage::resolve, error));
  case Step::connect:
    return urlError(urlErrorCode(TransportStage::connect, error));
  case Step::secure:
    return urlError(isConnectionLoss(error) ? URLErrorCode::networkConnectionLost
                                            : urlErrorCode(TransportStage::handshake, error));
  case Step::upgrade:
    return urlError(isConnectionLoss(error) ? URLErrorCode::networkConnectionLost
                                            : URLErrorCode::badServerResponse);
  case Step::open:
    // The errors the platform gives when it fails the connection itself, over ws and wss alike.
    if (error == websocket::error::message_too_big)
      return posixError(EMSGSIZE);
    if (error == websocket::condition::protocol_violation)
      return posixError(EPROTO);
    return urlError(URLErrorCode::networkConnectionLost);
  }
  return urlError(URLErrorCode::networkConnectionLost);
}

void WebSocketChannel::fail(Step step, const error_code& error) {
  fail(failureOf(step, error));
}

void WebSocketChannel::fail(const Error& error) {
  end(std::nullopt, error, error);
}

void WebSocketChannel::end(std::optional<Closed> closed, const Error& pendingError,
                           const std::optional<Error>& completionError, Transport transport) {
  if (phase_ == Phase::ended)
    return;
  phase_ = Phase::ended;
  endError_ = pendingError;
  task_.setState(WebSocketTask::State::completed);
  resolver_.cancel();
  held_.reset();
  // Armed before anything is reported, so that whoever hears of the end may move the clock on.
  if (transport == Transport::finish)
    armLinger();
  else
    closeTransport();

  auto& session = *task_.session_;
  auto task = self();
  if (closed)
    session.postEvent([task, closed = std::move(*closed)](WebSocketSessionDelegate& delegate) {
      delegate.webSocketTaskDidClose(task, closed.code, closed.reason);
    });
  for (auto& completion : std::exchange(receives_, {}))
    session.post([completion = std::move(completion), pendingError] { completion(pendingError); });
  pingsAwaitingPong_ = 0;
  for (auto& handler : std::exchange(pongHandlers_, {}))
    session.post([handler = std::move(handler), pendingError] { handler(pendingError); });
  session.postEvent([task, completionError](WebSocketSessionDelegate& delegate) {
    delegate.taskDidComplete(task, completionError);
  });
}

void WebSocketChannel::armLinger() {
  if (lingering_)
    return; // A close of ours started the bound; the end keeps its deadline.
  lingering_ = true;
  timer_.start(closeLinger, [weak = std::weak_ptr<WebSocketTask>(self())] {
    if (auto task = weak.lock())
      task->channel_->onLingerEnd();
  });
}

void WebSocketChannel::onLingerEnd() {
  if (phase_ == Phase::closing) {
    // The peer never answered our close.
    const auto cancelled = urlError(URLErrorCode::cancelled);
    return end(closing_, cancelled, cancelled);
  }
  closeTransport();
}

void WebSocketChannel::finishTransport() {
  if (transportEnd_ != TransportEnd::none)
    return;
  if (!teardownRequested())
    return closeTransport();
  // TLS ended (our close_notify, then the peer's awaited), then TCP: as RFC 6455 §7.1.1 asks of a
  // client, the peer ends it first, and whatever it still sends until then is dropped. The bound
  // cuts either wait short.
  armLinger();
  transportEnd_ = TransportEnd::tearingDown;
  if (auto* secure = std::get_if<SecureStream>(&stream_)) {
    secure->next_layer().next_layer().async_shutdown(
        [self = self()](const error_code&) { self->channel_->awaitPeersEnd(); });
    return;
  }
  awaitPeersEnd();
}

void WebSocketChannel::awaitPeersEnd() {
  if (transportEnd_ != TransportEnd::tearingDown)
    return;
  if (!drainChunk_)
    drainChunk_ = std::make_unique<std::array<char, drainChunkSize>>();
  withStream([&](auto& stream) {
    beast::get_lowest_layer(stream).async_read_some(
        asio::buffer(*drainChunk_), [self = self()](const error_code& error, std::size_t) {
          if (!error)
            return self->channel_->awaitPeersEnd();
          // The peer's end of TCP, or a failure that leaves nothing to wait for.
          self->channel_->closeTransport();
        });
  });
}

bool WebSocketChannel::teardownRequested() {
  bool requested = false;
  withStream([&](auto& stream) { requested = stream.next_layer().teardownRequested(); });
  return requested;
}

void WebSocketChannel::closeTransport() {
  transportEnd_ = TransportEnd::closed;
  closeInFlight_.end();
  timer_.stop();
  withStream([](auto& stream) {
    error_code ignored;
    beast::get_lowest_layer(stream).close(ignored);
  });
  // A read under way still writes to the buffer; its completion lets go of it.
  if (!reading_)
    buffer_ = beast::flat_buffer();
}

} // namespace platform::detail
