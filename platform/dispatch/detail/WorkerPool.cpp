#include "platform/dispatch/detail/WorkerPool.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <thread>

namespace platform::detail {

namespace {
// Tasks of the global queue may block briefly, so even a small machine gets a few workers.
constexpr std::size_t minimumThreadCount = 4;

thread_local bool onWorkerThread = false;
} // namespace

WorkerPool& WorkerPool::shared() {
  static auto* pool = new WorkerPool();
  return *pool;
}

WorkerPool::WorkerPool()
    : idleGuard_(boost::asio::make_work_guard(context_)),
      threadCount_(std::max<std::size_t>(minimumThreadCount, std::thread::hardware_concurrency())) {
  for (std::size_t i = 0; i < threadCount_; ++i)
    std::thread([this] {
      onWorkerThread = true;
      context_.run();
    }).detach();
}

bool WorkerPool::isWorkerThread() noexcept {
  return onWorkerThread;
}

void WorkerPool::post(Task task) {
  boost::asio::post(context_, std::move(task));
}

} // namespace platform::detail
