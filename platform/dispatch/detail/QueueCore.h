#pragma once

#include "platform/dispatch/detail/Task.h"

#include <boost/asio/io_context.hpp>
#include <exception>
#include <functional>

namespace platform::detail {

/// The engine behind a `DispatchQueue`: where its tasks go and how `sync` reaches it.
class QueueCore {
public:
  virtual ~QueueCore() = default;

  /// Queues `task` to run on this queue; never runs it on the calling thread.
  virtual void enqueue(Task task) = 0;
  /// Runs `work` on this queue and returns once it has run; exceptions reach the caller.
  virtual void runSync(const std::function<void()>& work) = 0;

  /// True while the calling thread runs a task of this queue, including the work of a `sync`
  /// made from inside such a task.
  bool isCurrent() const;
  /// The I/O context whose reactor serves the sockets and timers bound to this queue's executor.
  virtual boost::asio::io_context& ioContext();
};

/// Marks the calling thread as running a task of `core` for the frame's lifetime. Frames nest:
/// a task of one queue that waits in `sync` on another is on both.
class CurrentQueueFrame {
public:
  /// An isolated frame hides the frames around it: a queued task that a thread runs while it
  /// waits in `sync` is on its own queue only.
  enum Isolation { nested, isolated };

  explicit CurrentQueueFrame(const QueueCore& core, Isolation isolation = nested);
  ~CurrentQueueFrame();
  CurrentQueueFrame(const CurrentQueueFrame&) = delete;
  CurrentQueueFrame& operator=(const CurrentQueueFrame&) = delete;

  static bool contains(const QueueCore& core);

private:
  const QueueCore* core_;
  CurrentQueueFrame* outer_;
  Isolation isolation_;
};

/// Whether the app's end lets `task` run now: everything runs until the end begins, then not
/// what is skipped on shutdown, and once the end has stopped the queues only the work of a `sync`.
bool mayRun(const Task& task) noexcept;

/// The task a `sync` queues: it runs `work` in every phase of the app's end (its caller waits for
/// it), keeps what `work` throws in `failure` for the caller, then calls `finished`.
Task syncTask(const std::function<void()>& work, std::exception_ptr& failure,
              std::function<void()> finished);

/// Runs a queued task unless the app's end says otherwise (`mayRun`); the caller drops it either
/// way. A task that throws ends the process, as an uncaught exception in a dispatched block does
/// on the platform: the exception's type and message reach standard error.
void runTask(Task& task) noexcept;

} // namespace platform::detail
