/*
 * Hands each task to the worker pool and runs sync work on the calling thread.
 */
#include "platform/dispatch/detail/GlobalQueueCore.h"

#include "platform/dispatch/detail/WorkerPool.h"

namespace platform::detail {

void GlobalQueueCore::enqueue(Task task) {
  WorkerPool::shared().post([self = shared_from_this(), task = std::move(task)]() mutable {
    // Isolated: the worker sees only this queue as current.
    CurrentQueueFrame frame(*self, CurrentQueueFrame::isolated);
    runTask(task);
  });
}

void GlobalQueueCore::runSync(const std::function<void()>& work) {
  CurrentQueueFrame frame(*this);
  work();
}

} // namespace platform::detail
