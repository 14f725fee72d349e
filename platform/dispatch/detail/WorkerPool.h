#pragma once

#include "platform/dispatch/detail/Task.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace platform::detail {

/// The process-wide pool of worker threads behind the global queue and every serial queue, and
/// the I/O context whose reactor serves sockets and timers bound to a queue's executor.
///
/// Created on first use and deliberately never destroyed: queues, timers and I/O objects may
/// still hold work when the process ends, and worker threads must not race static destruction.
/// The workers are detached; they never keep the process from exiting.
class WorkerPool {
public:
  static WorkerPool& shared();

  boost::asio::io_context& context() noexcept { return context_; }
  std::size_t threadCount() const noexcept { return threadCount_; }

  /// Runs `task` on some worker thread.
  void post(Task task);

  /// True on the pool's worker threads.
  static bool isWorkerThread() noexcept;

private:
  WorkerPool();

  boost::asio::io_context context_;
  // Keeps the workers' run() from returning while the pool is idle.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> idleGuard_;
  std::size_t threadCount_;
};

} // namespace platform::detail
