#pragma once

#include "platform/dispatch/detail/IoContext.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <memory>
#include <utility>

namespace platform::detail {

/// The process-wide pool of worker threads behind the global queue and every serial queue, and
/// the I/O context whose reactor serves sockets and timers bound to a queue's executor.
///
/// Created on first use and never destroyed: queues, timers and I/O objects may still hold work
/// when the process ends. Its workers are platform threads: the app's end stops them (each
/// finishes the handlers posted before it was asked) and joins them.
class WorkerPool {
public:
  static WorkerPool& shared();

  boost::asio::io_context& context() noexcept { return *context_; }
  std::size_t threadCount() const noexcept { return threadCount_; }

  /// Runs `handler` on some worker thread.
  template <typename Handler> void post(Handler&& handler) {
    boost::asio::post(*context_, std::forward<Handler>(handler));
  }

  /// True on the pool's worker threads.
  static bool isWorkerThread() noexcept;

private:
  WorkerPool();

  std::shared_ptr<IoContext> context_;
  // Keeps the workers' loops from returning while the pool is idle.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> idleGuard_;
  std::size_t threadCount_;
};

} // namespace platform::detail
