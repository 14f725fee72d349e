#pragma once

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/OneShotTimer.h"
#include "platform/dispatch/WorkInFlight.h"
#include "platform/foundation/Error.h"
#include "platform/url/WebSocketTask.h"
#include "platform/url/detail/CloseFrameTap.h"

#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace platform::detail {

/// The moving parts of one `WebSocketTask`: resolver, socket, TLS, the WebSocket protocol, the
/// time-out, and the receives and pings waiting for an answer. Everything here runs on the
/// channel's own serial queue; results go to the session's delegate queue in the order they
/// happen.
class WebSocketChannel {
public:
  explicit WebSocketChannel(WebSocketTask& task);
  ~WebSocketChannel();
  WebSocketChannel(const WebSocketChannel&) = delete;
  WebSocketChannel& operator=(const WebSocketChannel&) = delete;

  DispatchQueue& queue() { return queue_; }

  // Each runs on `queue()`.
  void resume();
  void receive(WebSocketTask::ReceiveCompletion completion);
  void sendPing(WebSocketTask::PongHandler handler);
  /// `closing` is held until the close frame is out and answered, or the transport ended.
  void cancel(int closeCode, const std::optional<std::string>& reason, WorkInFlight::Token closing);

private:
  using tcp = boost::asio::ip::tcp;
  using TLSStream = boost::asio::ssl::stream<tcp::socket>;
  using PlainStream = boost::beast::websocket::stream<CloseFrameTap<tcp::socket>>;
  using SecureStream = boost::beast::websocket::stream<CloseFrameTap<TLSStream>>;
  using Response = boost::beast::websocket::response_type;

  /// Bytes read per step while the peer's end of TCP is awaited (and what it sends is dropped).
  static constexpr std::size_t drainChunkSize = std::size_t{16} * 1024;

  enum class Phase { suspended, opening, open, closing, ended };
  /// What becomes of the transport when the socket ends.
  enum class Transport {
    close,  ///< closed at once
    finish, ///< left to finish the closing handshake (the peer's, ours, or the close the
            ///< WebSocket layer sent when it failed the connection), ended within `closeLinger`
  };
  /// How far the end of the transport has come.
  enum class TransportEnd {
    none,        ///< the transport is as the WebSocket layer left it
    tearingDown, ///< TLS (close_notify) and TCP being ended in order
    closed,      ///< the TCP connection is closed
  };
  enum class Step { resolve, connect, secure, upgrade, open };

  /// A close to report: the code and the reason bytes of the close frame.
  struct Closed {
    int code;
    std::optional<std::vector<std::uint8_t>> reason;
  };

  std::shared_ptr<WebSocketTask> self() { return task_.shared_from_this(); }
  /// Runs `work` with the stream, whichever kind it is.
  template <typename Work> void withStream(Work&& work);

  void onResolved(const boost::system::error_code& error, const tcp::resolver::results_type& found);
  void onConnected(const boost::system::error_code& error);
  void upgrade();
  void onUpgraded(const boost::system::error_code& error);
  void readNext();
  void onRead(const boost::system::error_code& error);
  void onControlFrame(boost::beast::websocket::frame_type kind);
  void onCloseFrame();
  void deliver(WebSocketMessage message);
  void writePings();
  void onPingWritten(const boost::system::error_code& error);
  void onClosedByUs(const boost::system::error_code& error);
  /// The WebSocket layer failed the connection, or the transport failed under it.
  void onReadFailed(const boost::system::error_code& error);

  void noteActivity();
  void armTimer();
  void onTimer();

  /// The error reported for `error` at `step`.
  static Error failureOf(Step step, const boost::system::error_code& error);
  void fail(Step step, const boost::system::error_code& error);
  void fail(const Error& error);
  /// Ends the socket: reports `closed` (if any), fails what waits with `pendingError`, and
  /// completes the task with `completionError`.
  void end(std::optional<Closed> closed, const Error& pendingError,
           const std::optional<Error>& completionError, Transport transport = Transport::close);
  /// Starts the bound on the end of the transport (`closeLinger`) unless it runs already.
  void armLinger();
  /// The bound is reached: a close of ours still unanswered ends the socket, and the transport is
  /// closed whatever the peer does.
  void onLingerEnd();
  /// After the WebSocket layer's last operation on an ended socket: the transport is torn down in
  /// order when the layer handed it over after a close frame, else closed at once.
  void finishTransport();
  /// Reads and drops what the peer still sends until it ends TCP, then closes the transport.
  void awaitPeersEnd();
  /// Closes the TCP connection and lets go of what the socket held.
  void closeTransport();
  /// True once the WebSocket layer has handed the end of the transport over (`CloseFrameTap`).
  bool teardownRequested();

  WebSocketTask& task_;
  DispatchQueue queue_;
  OneShotTimer timer_;
  tcp::resolver resolver_;
  std::variant<std::monostate, PlainStream, SecureStream> stream_;
  Response response_;
  boost::beast::flat_buffer buffer_;

  Phase phase_ = Phase::suspended;
  std::string host_;
  std::string port_;
  std::string hostHeader_;
  std::string target_;
  DispatchClock::duration timeout_{};
  DispatchClock::time_point lastActivity_{};

  std::deque<WebSocketTask::ReceiveCompletion> receives_;
  /// A whole message no receive has asked for yet; reading pauses while it waits.
  std::optional<WebSocketMessage> held_;
  bool reading_ = false;

  /// Handlers of every ping asked for, oldest first: the first `pingsAwaitingPong_` were sent
  /// (or are being written).
  std::deque<WebSocketTask::PongHandler> pongHandlers_;
  std::size_t pingsAwaitingPong_ = 0;
  bool pingWriting_ = false;

  std::optional<Closed> closing_;
  /// A close of ours on its way: work in flight until it was answered or the transport ended.
  WorkInFlight::Token closeInFlight_;
  std::optional<Error> endError_;
  /// The linger bound is running (`armLinger`): a later end keeps its deadline.
  bool lingering_ = false;
  TransportEnd transportEnd_ = TransportEnd::none;
  /// Where `awaitPeersEnd` reads; made when the transport is torn down.
  std::unique_ptr<std::array<char, drainChunkSize>> drainChunk_;
};

} // namespace platform::detail
