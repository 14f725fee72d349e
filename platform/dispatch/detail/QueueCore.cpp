/*
 * Tracks, per thread, which queues the running code belongs to through a stack of linked frames.
 * It also decides from the app's end phase whether a queued task may run. A sync's task stores
 * what its work throws for the waiting caller instead of letting it escape.
 */
#include "platform/dispatch/detail/QueueCore.h"

#include "platform/dispatch/DispatchShutdown.h"
#include "platform/dispatch/detail/WorkerPool.h"

namespace platform::detail {

namespace {
// This thread's innermost frame; each frame links to the one it was built inside.
thread_local CurrentQueueFrame* innermostFrame = nullptr;
} // namespace

boost::asio::io_context& QueueCore::ioContext() {
  return WorkerPool::shared().context();
}

bool QueueCore::isCurrent() const {
  return CurrentQueueFrame::contains(*this);
}

CurrentQueueFrame::CurrentQueueFrame(const QueueCore& core, Isolation isolation)
    : core_(&core), outer_(innermostFrame), isolation_(isolation) {
  innermostFrame = this;
}

CurrentQueueFrame::~CurrentQueueFrame() {
  innermostFrame = outer_;
}

bool CurrentQueueFrame::contains(const QueueCore& core) {
  for (const CurrentQueueFrame* frame = innermostFrame; frame != nullptr; frame = frame->outer_) {
    if (frame->core_ == &core)
      return true;
    // The search stops at an isolated frame. With an isolated frame of A inside a frame of B,
    // contains(A) is true but contains(B) is false.
    if (frame->isolation_ == isolated)
      break;
  }
  return false;
}

Task syncTask(const std::function<void()>& work, std::exception_ptr& failure,
              std::function<void()> finished) {
  // The captures are references: the sync caller keeps work and failure alive, since it waits
  // until finished has run.
  return Task(
      [&work, &failure, finished = std::move(finished)] {
        try {
          work();
        } catch (...) {
          failure = std::current_exception();
        }
        finished();
      },
      Task::RunsAlways{});
}

bool mayRun(const Task& task) noexcept {
  if (task.runsAlways())
    return true;
  switch (DispatchShutdown::phase()) {
  case DispatchShutdown::Phase::running:
    return true;
  case DispatchShutdown::Phase::ending:
    return task.behavior() != TaskShutdownBehavior::skipOnShutdown;
  case DispatchShutdown::Phase::stopped:
    return false;
  }
  return false;
}

void runTask(Task& task) noexcept {
  if (mayRun(task))
    task();
}

} // namespace platform::detail
