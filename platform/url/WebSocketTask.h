#pragma once

#include "platform/dispatch/DispatchClock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Error.h"
#include "platform/url/URLRequest.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace platform {

namespace detail {
class WebSocketSessionCore;
class WebSocketChannel;
} // namespace detail

/// One received message.
struct WebSocketMessage {
  enum class Kind { text, binary };
  Kind kind = Kind::binary;
  std::string data;
};

/// A client WebSocket made by a `WebSocketSession` from a ws or wss request.
///
/// The time-out (the request's, or the session's when that is shorter) bounds the opening
/// (connect, TLS, upgrade) and any stretch of an open socket without a byte from the peer; it runs
/// on the dispatch clock. The request's method, header fields and body are not used.
///
/// Every operation may be called from any thread. Completions and the session delegate's events
/// run on the session's delegate queue, one at a time, in the order the task produced them:
///   opened; then, when the peer closes: closed (code, reason), the waiting receives and pings
///   failing, completed without error, all as soon as the peer's close frame is read, whatever
///   the transport does after it; when the socket fails (network, TLS, refused upgrade,
///   time-out, a frame the protocol forbids): the waiting receives and pings failing, completed
///   with the same error, at once; after `cancel`: closed with the code sent (when the socket was
///   open), the waiting receives and pings failing with "cancelled", completed with "cancelled",
///   as soon as the peer's answer to the close is read, or a second after the cancel when none
///   comes.
///
/// Received messages are read as they come, at most one ahead of the receives asked for, and at
/// most `maximumMessageSize` bytes each: a larger message fails the socket (EMSGSIZE, "Message
/// too long", over ws and wss alike; the peer is sent close code 1009). A frame RFC 6455 forbids
/// (a masked frame, a close frame with a 1-byte payload or with a code that is never sent such
/// as 1005, 1006 or 1015, text that is not UTF-8, ...) fails the socket likewise (EPROTO,
/// "Protocol error"; the peer is sent close code 1002, or 1007 for text that is not UTF-8), and
/// nothing the peer sends after it is processed.
/// Pings and pongs from the peer are answered and read while the socket is open. A close frame
/// from the peer is answered. Its reason is reported as the bytes that came, UTF-8 or not.
///
/// After a close frame (the peer's, ours, or the one sent on failing the socket) the task waits
/// for the peer to end TCP (TLS first, with a close_notify each way) and drops whatever else it
/// sends, as RFC 6455 asks of a client, but for a second at most on the dispatch clock (counted
/// from the cancel for a close of ours): then it closes the TCP connection itself, whatever the
/// peer does, and lets go of the socket.
class WebSocketTask : public std::enable_shared_from_this<WebSocketTask> {
public:
  enum class State { suspended, running, canceling, completed };

  using ReceiveCompletion = std::function<void(std::variant<WebSocketMessage, Error>)>;
  using PongHandler = std::function<void(const std::optional<Error>&)>;

  /// Messages above this size end the socket, as on the platform.
  static constexpr std::size_t maximumMessageSize = std::size_t{1} << 20;
  /// The close codes of the protocol that the task itself uses.
  static constexpr int closeCodeGoingAway = 1001;
  static constexpr int closeCodeNoStatusReceived = 1005;

  ~WebSocketTask();
  WebSocketTask(const WebSocketTask&) = delete;
  WebSocketTask& operator=(const WebSocketTask&) = delete;

  /// Starts opening the socket; later calls do nothing.
  void resume();
  /// Asks for the next message; the completion gets it, or the error that ended the socket.
  void receive(ReceiveCompletion completion);
  /// Sends a ping; the handler runs when its pong arrives, or with the error that ended the socket.
  void sendPing(PongHandler pongReceiveHandler);
  /// Closes the socket with `closeCode` and `reason` (UTF-8, at most 123 bytes), or abandons the
  /// opening when the socket is not open yet.
  void cancel(int closeCode, const std::optional<std::string>& reason = std::nullopt);

  /// The HTTP answer to the upgrade, once one arrived: 101 for an opened socket, anything else
  /// for a refusal.
  std::optional<HTTPURLResponse> response() const;
  State state() const;
  std::uint64_t taskIdentifier() const { return identifier_; }
  const URLRequest& originalRequest() const { return request_; }

private:
  friend class WebSocketSession;
  friend class detail::WebSocketChannel;
  WebSocketTask(URLRequest request, std::shared_ptr<detail::WebSocketSessionCore> session,
                std::uint64_t identifier);
  void setResponse(HTTPURLResponse response);
  void setState(State state);

  const URLRequest request_;
  const std::shared_ptr<detail::WebSocketSessionCore> session_;
  const std::uint64_t identifier_;

  mutable std::mutex mutex_;
  std::optional<HTTPURLResponse> response_;
  State state_ = State::suspended;

  // Everything that moves bytes; it runs on a serial queue of its own. Its pending operations
  // hold the task, so a running task lives until its socket has ended.
  std::unique_ptr<detail::WebSocketChannel> channel_;
};

} // namespace platform
