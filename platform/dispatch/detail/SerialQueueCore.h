#pragma once

#include "platform/dispatch/detail/QueueCore.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace platform::detail {

/// A serial queue over the worker pool: one task at a time, in the order they were queued.
///
/// At most one thread runs the queue at a time: a worker draining it, or a thread running `sync`
/// work, which runs on the calling thread once every earlier task has run. Ownership passes
/// straight from one `sync` caller to the next, and a worker waiting in `sync` runs the tasks
/// queued ahead of it itself when nobody else is running the queue. So the queue makes progress
/// even when every worker is blocked in `sync`.
class SerialQueueCore final : public QueueCore,
                              public std::enable_shared_from_this<SerialQueueCore> {
public:
  void enqueue(Task task) override;
  void runSync(const std::function<void()>& work) override;

  /// The app's end has stopped the queues: every thread waiting in `sync` for its turn looks
  /// again, since no worker may come to grant it any more and it may run the queue itself. (A
  /// drain that a worker posts from inside a handler reaches the pool's queue only when that
  /// handler returns, so it can land behind the workers' quit handlers and never run.)
  static void wakeSyncCallersAfterStop();

private:
  class WaitingForTurn;

  /// A queued task, or the turn of a thread waiting in `sync`.
  struct Entry {
    Task task;
    bool* turnGranted = nullptr;
  };

  void drain();
  /// Runs the front task with the lock released; the caller holds `lock` and runs the queue.
  void runFront(std::unique_lock<std::mutex>& lock);
  /// Called by the thread that runs the queue when it stops: passes the queue to a waiting
  /// `sync` caller whose turn has come, or leaves it to a worker. Releases `lock`.
  void relinquish(std::unique_lock<std::mutex>& lock);
  /// Makes sure a worker will come for the queued tasks; the caller holds the lock.
  bool needsDrainLocked();
  void postDrain();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Entry> entries_;
  bool running_ = false;
  bool drainPosted_ = false;
};

} // namespace platform::detail
