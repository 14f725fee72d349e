#pragma once

#include "platform/dispatch/DispatchClock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Error.h"
#include "platform/url/URLRequest.h"
#include "platform/url/URLSessionConfiguration.h"
#include "platform/url/WebSocketTask.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

/// Receives a session's task events on the session's delegate queue, one at a time.
class WebSocketSessionDelegate {
public:
  virtual ~WebSocketSessionDelegate() = default;
  /// The upgrade succeeded; `protocol` is the negotiated subprotocol, if any.
  virtual void webSocketTaskDidOpen(const std::shared_ptr<WebSocketTask>& task,
                                    const std::optional<std::string>& protocol) = 0;
  /// The peer's close frame arrived, or a close the task sent has ended the socket, answered or
  /// not (the code and reason are then the task's); `reason` is absent when the close frame
  /// carried no reason bytes.
  virtual void webSocketTaskDidClose(const std::shared_ptr<WebSocketTask>& task, int closeCode,
                                     const std::optional<std::vector<std::uint8_t>>& reason) = 0;
  /// The task ended, with the error that ended it or none.
  virtual void taskDidComplete(const std::shared_ptr<WebSocketTask>& task,
                               const std::optional<Error>& error) = 0;
};

namespace detail {

/// What a session's tasks share with it: where and to whom events go. Tasks keep it alive after
/// the session is gone; an invalidated core delivers no more events.
class WebSocketSessionCore {
public:
  WebSocketSessionCore(URLSessionConfiguration configuration,
                       std::weak_ptr<WebSocketSessionDelegate> delegate, DispatchQueue* queue);

  const URLSessionConfiguration& configuration() const { return configuration_; }
  DispatchQueue& delegateQueue() const { return *queue_; }

  /// Runs `work` on the delegate queue (completions run even after invalidation).
  void post(std::function<void()> work) const;
  /// Runs `event` with the delegate on the delegate queue, unless the session was invalidated
  /// by then or the delegate is gone.
  void postEvent(std::function<void(WebSocketSessionDelegate&)> event) const;

  void invalidate();

private:
  const URLSessionConfiguration configuration_;
  const std::weak_ptr<WebSocketSessionDelegate> delegate_;
  std::unique_ptr<DispatchQueue> ownQueue_;
  DispatchQueue* queue_;
  std::shared_ptr<std::atomic<bool>> invalidated_;
};

} // namespace detail

/// A URL session for WebSocket tasks. Its delegate is held weakly; events and completions run
/// on the delegate queue, a serial queue of the session's own unless one is given.
///
/// Destroying the session invalidates it and cancels its tasks, so no event reaches a delegate
/// after its session is gone.
class WebSocketSession {
public:
  explicit WebSocketSession(URLSessionConfiguration configuration,
                            std::weak_ptr<WebSocketSessionDelegate> delegate = {},
                            DispatchQueue* delegateQueue = nullptr);
  ~WebSocketSession();
  WebSocketSession(const WebSocketSession&) = delete;
  WebSocketSession& operator=(const WebSocketSession&) = delete;

  /// A new task for `request`, suspended until `resume`.
  std::shared_ptr<WebSocketTask> webSocketTask(URLRequest request);

  /// Stops all event delivery and cancels every task still running.
  void invalidateAndCancel();

  DispatchQueue& delegateQueue() const { return core_->delegateQueue(); }
  const URLSessionConfiguration& configuration() const { return core_->configuration(); }

private:
  std::shared_ptr<detail::WebSocketSessionCore> core_;
  std::mutex mutex_;
  std::vector<std::weak_ptr<WebSocketTask>> tasks_;
  std::uint64_t nextIdentifier_ = 1;
  bool invalidated_ = false;
};

} // namespace platform
