#pragma once

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Error.h"
#include "platform/url/URL.h"
#include "platform/url/WebSocketSession.h"
#include "platform/url/WebSocketTask.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix {

/// Keeps one WebSocket open to the push service's gateway, for presence.
///
/// It opens the socket with the application's id and key and the device token in the URL, pings
/// every 30 seconds, ignores whatever the gateway sends, and reports opens, closes and failures
/// to its listener on the main queue. After a failure or a close it reconnects after a wait that
/// doubles from 1 s up to 15 s, except after an HTTP 400-499 answer to the upgrade and after a
/// close with code 1000, 1001 or 4001: then it stalls until `reconnectIfNeeded()`.
///
/// Any thread may call its operations. The mutable state lives on the serial state queue
/// "com.ombrix.ws.state", in short synchronous steps that never call out; the session's events
/// and the receive and ping completions run on the session's own serial queue; the ping timer and
/// the end of a reconnect wait run on the global queue, both on the dispatch clock. It writes no
/// log of its own (the URL carries the app key).
class OmbrixWebSocketConnection final
    : public platform::WebSocketSessionDelegate,
      public std::enable_shared_from_this<OmbrixWebSocketConnection> {
public:
  /// Receives the connection's reports, always on the main queue. Held weakly.
  class Listener {
  public:
    virtual ~Listener() = default;
    virtual void wsDidOpen() = 0;
    /// `reason` is absent when the close carried no reason or one that is not UTF-8.
    virtual void wsDidClose(int code, const std::optional<std::string>& reason) = 0;
    virtual void wsDidFail(const platform::Error& error) = 0;
  };

  static constexpr std::string_view stateQueueLabel = "com.ombrix.ws.state";
  /// The domain of the error reported for a refused upgrade when the platform gave none.
  static constexpr std::string_view errorDomain = "OmbrixWS";
  static constexpr std::chrono::seconds pingInterval{30};
  static constexpr std::chrono::seconds requestTimeout{60};
  static constexpr std::chrono::seconds sessionRequestTimeout{300};
  /// Seconds an open socket must have lasted for its close to restart the back-off at 1 s.
  static constexpr double backoffResetAfter = 30.0;
  static constexpr double initialReconnectDelay = 1.0;
  static constexpr double maxReconnectDelay = 15.0;
  static constexpr int closeCodeGoingAway = 1001;
  /// Close codes after which the gateway wants no reconnect.
  static constexpr std::array<int, 3> finalCloseCodes = {1000, 1001, 4001};

  /// A connection to the gateway of the service at `baseUrl` (only its scheme, host and port
  /// count); opens nothing yet.
  [[nodiscard]] static std::shared_ptr<OmbrixWebSocketConnection>
  create(std::string baseUrl, std::string appId, std::string appKey, std::string token);
  ~OmbrixWebSocketConnection() override;
  OmbrixWebSocketConnection(const OmbrixWebSocketConnection&) = delete;
  OmbrixWebSocketConnection& operator=(const OmbrixWebSocketConnection&) = delete;

  std::shared_ptr<Listener> listener() const;
  void setListener(std::weak_ptr<Listener> listener);

  /// Starts connecting unless the connection is active already (also when it is stalled).
  void connect();
  /// Stops: no further reconnect, and the current socket is closed with code 1001. The listener
  /// hears nothing more of that socket.
  void disconnect();
  /// Whether the owner wants a connection, whether or not a socket exists.
  [[nodiscard]] bool isActive() const;
  /// When active but idle (no socket, no reconnect armed), reconnects after 1 s.
  void reconnectIfNeeded();

  /// The gateway URL: "wss" for an "https" base (any case), else "ws"; the base's host and port;
  /// the path "/ws"; the query "appid", "appkey", "token". Absent when the base does not parse.
  [[nodiscard]] std::optional<platform::URL> makeURL() const;

  /// The state as one step on the state queue sees it; for tests and diagnostics.
  struct StateSnapshot {
    bool active = false;
    bool hasTask = false;
    bool reconnectPending = false;
    bool pingTimerRunning = false;
    /// The wait of the next reconnect, in seconds.
    double reconnectDelay = 0;
  };
  [[nodiscard]] StateSnapshot stateSnapshot() const;

  // The session's events, on its delegate queue.
  void webSocketTaskDidOpen(const std::shared_ptr<platform::WebSocketTask>& task,
                            const std::optional<std::string>& protocol) override;
  void webSocketTaskDidClose(const std::shared_ptr<platform::WebSocketTask>& task, int closeCode,
                             const std::optional<std::vector<std::uint8_t>>& reason) override;
  void taskDidComplete(const std::shared_ptr<platform::WebSocketTask>& task,
                       const std::optional<platform::Error>& error) override;

private:
  using TaskPointer = std::shared_ptr<platform::WebSocketTask>;

  OmbrixWebSocketConnection(std::string baseUrl, std::string appId, std::string appKey,
                            std::string token);

  void startTask();
  void readLoop(const TaskPointer& task);
  void startPing(const TaskPointer& task);
  void firePing();
  /// True for the one caller that ends `task` while it is the current task; that caller owns
  /// the task's end (the ping timer is stopped with it).
  bool claimDeath(const TaskPointer& task);
  void handleFailure(const platform::Error& error, const TaskPointer& task);
  void scheduleReconnect();
  /// The end of a reconnect wait: starts a task when the connection is still active.
  void endReconnectWait();
  /// Posts `report` to the main queue, where it reaches the listener if both are still there.
  void postToListener(std::function<void(Listener&)> report);
  [[nodiscard]] TaskPointer task() const;

  // Steps on the state queue.
  bool activateOnStateQueue();
  bool installTaskOnStateQueue(const TaskPointer& task);
  void startPingTimerOnStateQueue(const TaskPointer& task);
  void stopPingTimerOnStateQueue();
  bool claimDeathOnStateQueue(const TaskPointer& task);
  void armReconnectOnStateQueue();
  bool endReconnectWaitOnStateQueue();
  void maybeResetBackoffOnStateQueue();
  TaskPointer deactivateOnStateQueue();

  const std::string baseUrl_;
  const std::string appId_;
  const std::string appKey_;
  const std::string token_;
  std::weak_ptr<Listener> listener_;
  std::unique_ptr<platform::WebSocketSession> session_;
  std::shared_ptr<platform::RepeatingTimer> pingTimer_;
  mutable platform::DispatchQueue stateQueue_{std::string(stateQueueLabel)};
  bool active_ = false;
  TaskPointer task_;
  double reconnectDelay_ = initialReconnectDelay;
  bool reconnectPending_ = false;
  /// When the most recent socket opened, on the dispatch clock; absent when none opened since the
  /// last close. Kept as a time point: seconds as doubles lose the last digits of a large clock
  /// reading, so a socket open exactly 30 s could count as open a hair less.
  std::optional<platform::DispatchClock::time_point> openSince_;
};

} // namespace ombrix
