#include "platform/dispatch/detail/WorkerPool.h"

#include "platform/dispatch/PlatformThread.h"

#include <algorithm>
#include <string>
#include <thread>

namespace platform::detail {

namespace {
// Tasks of the global queue may block briefly, so even a small machine gets a few workers.
constexpr std::size_t minimumThreadCount = 4;

thread_local bool onWorkerThread = false;
thread_local bool workerAskedToQuit = false;
} // namespace

WorkerPool& WorkerPool::shared() {
  static auto* pool = new WorkerPool();
  return *pool;
}

WorkerPool::WorkerPool()
    : context_(IoContext::make(BOOST_ASIO_CONCURRENCY_HINT_DEFAULT)),
      idleGuard_(boost::asio::make_work_guard(*context_)),
      threadCount_(std::max<std::size_t>(minimumThreadCount, std::thread::hardware_concurrency())) {
  for (std::size_t i = 0; i < threadCount_; ++i)
    PlatformThread::start(
        "velnor-worker",
        [context = context_] {
          onWorkerThread = true;
          // One handler at a time, so that a worker leaves right after the one that asks it to.
          while (!workerAskedToQuit && context->run_one() != 0) {
          }
        },
        // Each stop is one quit handler, taken by whichever worker comes to it: behind what was
        // posted before it, so the queues' drains and the `sync` turns they hand over still run.
        [context = context_] { boost::asio::post(*context, [] { workerAskedToQuit = true; }); });
}

bool WorkerPool::isWorkerThread() noexcept {
  return onWorkerThread;
}

} // namespace platform::detail
