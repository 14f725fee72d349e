#include "modules/web-server/LocalWebServer.h"

#include "modules/web-server/RequestRouter.h"
#include "platform/bundle/Bundle.h"
#include "platform/dispatch/DispatchPrecondition.h"
#include "platform/network/ListenerParameters.h"

#include <utility>

namespace velnor::web {

using platform::dispatchPrecondition;
using platform::ListenerState;
using platform::Promise;
using platform::TCPListener;

namespace {

platform::Value portResult(std::int64_t port) {
  return platform::Dictionary{{"port", platform::Value(port)}};
}

} // namespace

LocalWebServer::LocalWebServer()
    : queue_(std::make_shared<platform::DispatchQueue>("com.velnor.web-server",
                                                       platform::QualityOfService::userInitiated)),
      startupTimer_(*queue_) {}

void LocalWebServer::start(std::int64_t port, Promise promise) {
  // The task holds a shared pointer, so the server lives until the task has run.
  queue_->async([self = shared_from_this(), port, promise = std::move(promise)] {
    self->startOnQueue(port, promise);
  });
}

void LocalWebServer::stop(std::optional<Promise> promise) {
  queue_->async([self = shared_from_this(), promise = std::move(promise)] {
    self->stopOnQueue();
    if (promise)
      promise->resolve();
  });
}

void LocalWebServer::isRunning(Promise promise) {
  queue_->async([self = shared_from_this(), promise = std::move(promise)] {
    promise.resolve(self->running_);
  });
}

void LocalWebServer::startOnQueue(std::int64_t port, const Promise& promise) {
  dispatchPrecondition(*queue_);
  // Ports such as 0 or 70000 are refused before any state changes.
  if (port < 1 || port > 65535) {
    promise.reject("ERR_WEB_PORT", "端口必须在 1 到 65535 之间");
    return;
  }
  // On the same port, a ready listener resolves at once, and a start under way takes this promise
  // too. Otherwise, for example a listener left waiting with nothing pending, the listener is
  // rebuilt.
  if (listener_ && port_ == port) {
    if (running_) {
      promise.resolve(portResult(port));
      return;
    }
    if (!pending_.empty()) {
      pending_.push_back(promise);
      return;
    }
  }

  // Rejects the promises of any earlier start and closes its clients before a new listener
  // replaces it.
  stopOnQueue();

  auto resources = platform::Bundle::main().resourcePath();
  std::error_code error;
  // The error_code form reports a failed check as absent rather than throwing.
  if (!resources || !std::filesystem::exists(*resources / "web" / "index.html", error)) {
    promise.reject("ERR_WEB_ASSETS", "Bundle 中缺少 web/index.html，请检查资源插件");
    return;
  }
  // Resolved once here, so that each request resolves only what lies below it.
  const auto webRoot =
      std::make_shared<const std::filesystem::path>(resolveServedFolder(*resources / "web"));

  std::shared_ptr<TCPListener> listener;
  try {
    // Creation may throw. The promise is then rejected, and listener_ stays empty from the stop
    // above.
    listener = TCPListener::create(platform::ListenerParameters{
        "127.0.0.1", static_cast<std::uint16_t>(port), /*allowLocalEndpointReuse=*/true});
  } catch (const platform::ErrorException& failure) {
    promise.reject(failure.error());
    return;
  }

  listener_ = listener;
  port_ = port;
  // This promise becomes the only one pending for the new listener.
  pending_ = {promise};

  std::weak_ptr<LocalWebServer> weakSelf = shared_from_this();
  std::weak_ptr<TCPListener> weakListener = listener;
  listener->setStateUpdateHandler(
      [weakSelf, weakListener, port](ListenerState state,
                                     const std::optional<platform::Error>& failure) {
        auto self = weakSelf.lock();
        if (self && self->isCurrent(weakListener))
          self->listenerStateChanged(state, failure, port);
      });
  listener->setNewConnectionHandler(
      [weakSelf, weakListener, webRoot](std::shared_ptr<platform::TCPConnection> connection) {
        auto self = weakSelf.lock();
        // A connection for a replaced listener, or a server already gone, is cancelled at once.
        if (self && self->isCurrent(weakListener))
          self->acceptConnection(std::move(connection), webRoot);
        else
          connection->cancel();
      });

  // A listener not ready within kStartupTimeout is stopped, which rejects the waiting promises
  // with the timeout reason.
  startupTimer_.start(kStartupTimeout, [weakSelf, weakListener] {
    auto self = weakSelf.lock();
    if (self && self->isCurrent(weakListener) && !self->running_)
      self->stopOnQueue(kStartupTimeoutReason);
  });

  listener->start(*queue_);
}

bool LocalWebServer::isCurrent(const std::weak_ptr<TCPListener>& listener) const {
  dispatchPrecondition(*queue_);
  auto current = listener.lock();
  // Fails for a listener that was reset or replaced, even if the object still exists.
  return current && current == listener_;
}

void LocalWebServer::listenerStateChanged(ListenerState state,
                                          const std::optional<platform::Error>& error,
                                          std::int64_t port) {
  dispatchPrecondition(*queue_);
  switch (state) {
  case ListenerState::ready: {
    running_ = true;
    startupTimer_.stop();
    // Emptied before resolving, so a later start on this port finds running_ set and resolves at
    // once.
    auto waiting = std::exchange(pending_, {});
    for (const auto& promise : waiting)
      promise.resolve(portResult(port));
    break;
  }
  case ListenerState::waiting:
    // The listener is kept but reported as not running; a new start on this port then rebuilds it.
    running_ = false;
    break;
  case ListenerState::failed:
    stopOnQueue(error ? error->localizedDescription : kDefaultStopReason);
    break;
  case ListenerState::cancelled:
    stopOnQueue();
    break;
  case ListenerState::setup:
    break;
  }
}

void LocalWebServer::acceptConnection(std::shared_ptr<platform::TCPConnection> connection,
                                      const std::shared_ptr<const std::filesystem::path>& webRoot) {
  dispatchPrecondition(*queue_);
  // Refused when the server is not ready or already holds kMaximumConnections clients.
  if (!running_ || clients_.size() >= kMaximumConnections) {
    connection->cancel();
    return;
  }
  // Ids only grow, so each entry goes at the map's end.
  const std::uint64_t id = nextClient_++;
  auto client = std::make_shared<HTTPClient>(std::move(connection), webRoot, queue_,
                                             [weakSelf = weak_from_this(), id] {
                                               if (auto self = weakSelf.lock())
                                                 self->clients_.erase(id);
                                             });
  clients_.emplace_hint(clients_.end(), id, client);
  // The client is in the map before it starts, so a close during start erases an entry that
  // exists.
  client->start();
}

void LocalWebServer::stopOnQueue(const std::string& reason) {
  dispatchPrecondition(*queue_);
  running_ = false;
  port_ = 0;
  startupTimer_.stop();
  if (listener_) {
    // Clearing the handlers first stops this listener's callbacks from reaching the server after
    // the cancel.
    listener_->setStateUpdateHandler(nullptr);
    listener_->setNewConnectionHandler(nullptr);
    listener_->cancel();
    listener_.reset();
  }
  auto waiting = std::exchange(pending_, {});
  for (const auto& promise : waiting)
    promise.reject("ERR_WEB_SERVER", reason);
  // Each close runs the client's callback, which erases it from clients_. So the loop walks a copy
  // that also keeps each client alive while it closes.
  std::vector<std::shared_ptr<HTTPClient>> open;
  open.reserve(clients_.size());
  for (const auto& [id, client] : clients_)
    open.push_back(client);
  for (const auto& client : open)
    client->close();
  clients_.clear();
}

} // namespace velnor::web
