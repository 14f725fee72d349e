/*
 * Builds the shared core that carries task events to the delegate queue, and the session that
 * makes tasks and cancels them. The core's invalidated flag sits behind a shared pointer that
 * every posted event captures, so an event already queued when the session is invalidated is
 * dropped when it runs. The session tracks its tasks weakly under `mutex_`; `invalidateAndCancel`
 * flips its own flag once, invalidates the core, then cancels the tasks it still finds alive.
 */
#include "platform/url/WebSocketSession.h"

#include "platform/url/WebSocketChannel.h"

#include <algorithm>
#include <utility>

namespace platform {

namespace detail {

WebSocketSessionCore::WebSocketSessionCore(URLSessionConfiguration configuration,
                                           std::weak_ptr<WebSocketSessionDelegate> delegate,
                                           DispatchQueue* queue)
    : configuration_(configuration), delegate_(std::move(delegate)), queue_(queue),
      invalidated_(std::make_shared<std::atomic<bool>>(false)) {
  // With no queue given, the core makes and owns a serial one, and `queue_` points into
  // `ownQueue_`, so that queue lives exactly as long as the core.
  if (queue_ == nullptr) {
    ownQueue_ = std::make_unique<DispatchQueue>("com.velnor.url.session.delegate");
    queue_ = ownQueue_.get();
  }
}

void WebSocketSessionCore::post(std::function<void()> work) const {
  queue_->async(std::move(work));
}

void WebSocketSessionCore::postEvent(std::function<void(WebSocketSessionDelegate&)> event) const {
  // The flag is read when the event runs, not when it is posted, so an event posted just before
  // `invalidate` still finds the flag set and is skipped.
  queue_->async([delegate = delegate_, invalidated = invalidated_, event = std::move(event)] {
    if (invalidated->load())
      return;
    if (auto strong = delegate.lock())
      event(*strong);
  });
}

void WebSocketSessionCore::invalidate() {
  invalidated_->store(true);
}

} // namespace detail

WebSocketSession::WebSocketSession(URLSessionConfiguration configuration,
                                   std::weak_ptr<WebSocketSessionDelegate> delegate,
                                   DispatchQueue* delegateQueue)
    : core_(std::make_shared<detail::WebSocketSessionCore>(configuration, std::move(delegate),
                                                           delegateQueue)) {}

WebSocketSession::~WebSocketSession() {
  invalidateAndCancel();
}

std::shared_ptr<WebSocketTask> WebSocketSession::webSocketTask(URLRequest request) {
  std::lock_guard lock(mutex_);
  // Identifiers start at 1 and each task takes the next one while the lock is held, so no two
  // tasks of a session share one.
  std::shared_ptr<WebSocketTask> task(
      new WebSocketTask(std::move(request), core_, nextIdentifier_++));
  // A task asked for after invalidation comes back already cancelled with the going-away code and
  // is never added to `tasks_`.
  if (invalidated_) {
    task->cancel(WebSocketTask::closeCodeGoingAway);
    return task;
  }
  // Forget tasks that are gone, so a long-lived session keeps a short list.
  std::erase_if(tasks_, [](const auto& weak) { return weak.expired(); });
  tasks_.push_back(task);
  return task;
}

void WebSocketSession::invalidateAndCancel() {
  std::vector<std::weak_ptr<WebSocketTask>> tasks;
  {
    std::lock_guard lock(mutex_);
    // A second call, such as the destructor's after an explicit one, returns here and cancels
    // nothing again.
    if (invalidated_)
      return;
    invalidated_ = true;
    // The list is taken out under the lock so the tasks are cancelled after `mutex_` is released.
    tasks = std::exchange(tasks_, {});
  }
  core_->invalidate();
  for (const auto& weak : tasks)
    if (auto task = weak.lock())
      task->cancel(WebSocketTask::closeCodeGoingAway);
}

} // namespace platform
