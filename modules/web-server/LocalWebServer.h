#pragma once

#include "modules/web-server/HTTPClient.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/OneShotTimer.h"
#include "platform/foundation/Error.h"
#include "platform/modules/Promise.h"
#include "platform/network/TCPConnection.h"
#include "platform/network/TCPListener.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velnor::web {

/// The loopback static-file server: a TCP listener on 127.0.0.1 at the port JavaScript asks for,
/// serving the app package's "web" folder to at most 32 connections at once.
///
/// Every operation only queues its work on the server's serial queue, which owns all server and
/// connection state; the queued work keeps the server alive until it has run. Create it with
/// `std::make_shared`. Destroying it does not stop it: call `stop` first.
class LocalWebServer : public std::enable_shared_from_this<LocalWebServer> {
public:
  static constexpr const char* kDefaultStopReason = "本地 Web 服务已停止";
  static constexpr const char* kStartupTimeoutReason = "本地 Web 服务启动超时";
  static constexpr std::chrono::seconds kStartupTimeout{5};
  static constexpr std::size_t kMaximumConnections = 32;

  LocalWebServer();
  LocalWebServer(const LocalWebServer&) = delete;
  LocalWebServer& operator=(const LocalWebServer&) = delete;

  /// Starts serving on `port`, or joins a start on that port already under way; resolves with
  /// {"port": port} once the listener is ready.
  void start(std::int64_t port, platform::Promise promise);
  /// Stops the server (pending starts are rejected, connections closed); resolves with no value.
  void stop(std::optional<platform::Promise> promise = std::nullopt);
  /// Resolves with whether the listener is ready.
  void isRunning(platform::Promise promise);

private:
  void startOnQueue(std::int64_t port, const platform::Promise& promise);
  void stopOnQueue(const std::string& reason = kDefaultStopReason);
  void listenerStateChanged(platform::ListenerState state,
                            const std::optional<platform::Error>& error, std::int64_t port);
  void acceptConnection(std::shared_ptr<platform::TCPConnection> connection,
                        const std::shared_ptr<const std::filesystem::path>& webRoot);
  /// True when the callback of `listener` belongs to the server's current listener.
  bool isCurrent(const std::weak_ptr<platform::TCPListener>& listener) const;

  std::shared_ptr<platform::DispatchQueue> queue_;
  std::shared_ptr<platform::TCPListener> listener_;
  bool running_ = false;
  std::int64_t port_ = 0;
  std::vector<platform::Promise> pending_;
  /// The start-up timer of the current listener.
  platform::OneShotTimer startupTimer_;
  /// The open connections by the number each was given when accepted: numbers only grow, so a
  /// new one goes at the end, and drawing them costs nothing (a random identifier per
  /// connection did, in system entropy).
  std::map<std::uint64_t, std::shared_ptr<HTTPClient>> clients_;
  std::uint64_t nextClient_ = 0;
};

} // namespace velnor::web
