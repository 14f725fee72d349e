#include "platform/dispatch/detail/QueueCore.h"

#include "platform/dispatch/detail/WorkerPool.h"

namespace platform::detail {

namespace {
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
    if (frame->isolation_ == isolated)
      break;
  }
  return false;
}

void runTask(Task& task) noexcept {
  task();
}

} // namespace platform::detail
