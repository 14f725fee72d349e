#pragma once

#include "tests/support/TestPKI.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace velnor::testing {

/// A push gateway for tests: a WebSocket server on 127.0.0.1 (plain, or TLS with the given
/// identity) on a thread of its own. It records what each connection did (request target, pings,
/// the client's close code) and lets a test act on a connection (send messages, close, drop,
/// ping the client). Connections are numbered from 0 in the order they arrive.
///
/// The `waitFor...` calls block until the event has happened and throw when it does not come
/// within a hang guard; actions wait until the connection is open on the gateway's side (a client
/// may see the upgrade before the gateway has finished it) and return once they are carried out.
class FakeGateway {
public:
  /// How the gateway answers connections that arrive from now on.
  enum class Answer {
    accept,            ///< upgrade, then read and answer pings until the socket ends
    acceptAndIgnore,   ///< upgrade, then never read again: pings go unanswered
    refuse,            ///< answer the upgrade request with an HTTP error status
    dropBeforeUpgrade, ///< close the TCP connection once the request has arrived
  };

  /// How the gateway ends a connection it closes.
  enum class Ending {
    polite,        ///< the whole closing handshake, then TLS (close_notify) and TCP ended in order
    abrupt,        ///< TCP ended right after the close frame, the client's answer left unread
    noCloseNotify, ///< the client's answer read, then TCP ended without a TLS close_notify
    lingering,     ///< nothing after the close frame: the gateway waits for the client to end TCP
  };

  /// How a connection answers once it has stopped acting as a WebSocket server (`stopAnswering`).
  enum class Silence {
    total,     ///< answers nothing: no close frame, no TLS close_notify, TCP left open
    closeOnly, ///< answers the client's close frame with the client's code, then nothing: TLS
               ///< (no close_notify) and TCP left open
  };

  /// How long a wait may take before it counts as a hang; never a measure of speed.
  static constexpr std::chrono::seconds hangGuard{60};

  explicit FakeGateway(std::optional<ServerIdentity> tls = std::nullopt);
  ~FakeGateway();
  FakeGateway(const FakeGateway&) = delete;
  FakeGateway& operator=(const FakeGateway&) = delete;

  std::uint16_t port() const;
  /// "http://127.0.0.1:<port>" (or "https://" with `host` for TLS) + `path`.
  std::string baseURL(const std::string& scheme = "http", const std::string& host = "127.0.0.1",
                      const std::string& path = "/api/v1") const;

  void answerWith(Answer answer, unsigned refusalStatus = 401);

  /// Connections accepted so far (TCP).
  std::size_t connectionCount() const;
  void waitForConnections(std::size_t count) const;
  /// The request target of connection `index`, once its request has arrived.
  std::string target(std::size_t index) const;
  /// Waits until connection `index` is open (upgraded).
  void waitForOpen(std::size_t index) const;
  /// Pings connection `index` has received so far.
  std::size_t pings(std::size_t index) const;
  void waitForPings(std::size_t index, std::size_t count) const;
  /// Waits until connection `index` has ended; returns the close code the client sent, or
  /// absent when the connection ended without one.
  std::optional<int> waitForEnd(std::size_t index) const;
  [[nodiscard]] bool hasEnded(std::size_t index) const;
  /// Connections that are open now.
  std::size_t openCount() const;
  void waitForOpenCount(std::size_t count) const;

  /// Sends a message of `payload` on open connection `index`, in `fragments` frames.
  void send(std::size_t index, const std::string& payload, bool text, std::size_t fragments = 1);
  /// Closes connection `index` with `code` and `reason` (code 0: a close frame without a code).
  void close(std::size_t index, int code, const std::string& reason = {});
  /// Closes connection `index` with `code` and the bytes of `reason` (which need not be UTF-8),
  /// ending it as `ending` says; returns once the close frame is sent. `waitForEnd` tells when
  /// the connection has ended, and the client's answer when the gateway read it.
  void closeAs(std::size_t index, Ending ending, int code, const std::string& reason);
  /// Connection `index` stops acting as a WebSocket server: it sends `frames` as they are (raw
  /// bytes, inside TLS on a secure connection: a frame RFC 6455 forbids, say), then reads and drops
  /// whatever the client sends, answering as `silence` says, and ends only once the client has
  /// ended TCP (a TLS close_notify alone does not end it). Returns once the bytes are sent.
  /// `waitForEnd` then tells when the client ended TCP and the code of the client's close frame.
  void stopAnswering(std::size_t index, Silence silence, const std::string& frames = {});
  /// On a connection that stopped answering: waits for the client's close frame and returns its
  /// code (1005 for a close frame without one).
  int waitForClientsClose(std::size_t index) const;
  /// Ends connection `index`'s TCP connection without a close frame.
  void drop(std::size_t index);
  /// Pings the client on connection `index` and waits for its pong: once it has come, the client
  /// has read everything the gateway sent before the ping.
  void roundTrip(std::size_t index);

public:
  class Impl;

private:
  std::unique_ptr<Impl> impl_;
};

} // namespace velnor::testing
