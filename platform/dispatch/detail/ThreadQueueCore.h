#pragma once

#include "platform/dispatch/PlatformThread.h"
#include "platform/dispatch/detail/IoContext.h"
#include "platform/dispatch/detail/QueueCore.h"

#include <boost/asio/executor_work_guard.hpp>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace platform::detail {

/// A serial queue with a thread of its own, running an I/O context of its own: its tasks, and the
/// reactor that waits for the sockets and timers bound to its executor, share that one thread.
/// Latency-sensitive queues get one, so that a socket becoming ready runs the queue's handler at
/// once, without waking another thread.
///
/// The thread ends once the queue is gone and its last task has run, or when the app's end stops
/// it; from then on the queue has no thread, and a `sync` runs its work on the caller's thread.
/// The I/O context is kept for the life of the process, so that an I/O object that outlives the
/// queue still has one.
class ThreadQueueCore final : public QueueCore,
                              public std::enable_shared_from_this<ThreadQueueCore> {
public:
  static std::shared_ptr<ThreadQueueCore> create();
  ~ThreadQueueCore() override;
  ThreadQueueCore(const ThreadQueueCore&) = delete;
  ThreadQueueCore& operator=(const ThreadQueueCore&) = delete;

  void enqueue(Task task) override;
  void runSync(const std::function<void()>& work) override;
  boost::asio::io_context& ioContext() override { return *context_; }

private:
  ThreadQueueCore();
  /// Runs queued tasks in order, a batch at a time: between batches the reactor gets its turn.
  void drain();
  void postDrain();
  /// On the queue's thread, once its loop is over: the work of a `sync` still queued runs, the
  /// rest is dropped, and from now on the queue has no thread.
  void endThread();

  std::mutex mutex_;
  std::deque<Task> tasks_;
  bool drainPosted_ = false;
  bool threadEnded_ = false;
  std::shared_ptr<IoContext> context_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_;
};

} // namespace platform::detail
