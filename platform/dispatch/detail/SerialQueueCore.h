#pragma once

#include "dispatch/detail/QueueCore.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace platform::detail {

/// A serial queue over the worker pool: one task at a time, in the order they were queued.
///
/// The queue is "owned" by at most one thread at a time: a worker draining it, or a thread that
/// runs `sync` work. `sync` runs its work on the calling thread once every earlier task has run,
/// so a thread waiting in `sync` never needs a second worker; even when every worker is blocked in
/// `sync`, the queues they wait for make progress.
class SerialQueueCore final : public QueueCore,
                              public std::enable_shared_from_this<SerialQueueCore> {
public:
  void enqueue(Task task) override;
  void runSync(const std::function<void()>& work) override;

private:
  /// A thread waiting in `sync` for the queue to reach its turn.
  struct SyncTicket {
    bool granted = false;
    std::condition_variable turn;
  };
  /// A queued task, or the turn of a `sync` caller.
  struct Entry {
    Task task;
    SyncTicket* ticket = nullptr;
  };

  void scheduleDrain();
  void drain();
  /// Gives up ownership after `sync` work: hands the rest of the queue to a worker.
  void release();

  std::mutex mutex_;
  std::deque<Entry> entries_;
  // Invariant: a queue that nobody owns has no entries.
  bool owned_ = false;
};

} // namespace platform::detail
