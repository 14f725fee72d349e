#include "dispatch/detail/SerialQueueCore.h"

#include "dispatch/detail/WorkerPool.h"

namespace platform::detail {

namespace {
// A worker runs at most this many tasks of one queue before it lets other queues' work in.
constexpr int drainBatchSize = 32;
} // namespace

void SerialQueueCore::enqueue(Task task) {
  bool start = false;
  {
    std::lock_guard lock(mutex_);
    entries_.push_back(Entry{std::move(task), nullptr});
    start = !owned_;
    owned_ = true;
  }
  if (start)
    scheduleDrain();
}

void SerialQueueCore::scheduleDrain() {
  WorkerPool::shared().post([self = shared_from_this()] { self->drain(); });
}

void SerialQueueCore::drain() {
  for (int i = 0; i < drainBatchSize; ++i) {
    Task task;
    {
      std::lock_guard lock(mutex_);
      if (entries_.empty()) {
        owned_ = false;
        return;
      }
      Entry entry = std::move(entries_.front());
      entries_.pop_front();
      if (entry.ticket != nullptr) {
        // Ownership passes to the thread waiting in sync; it resumes draining when done.
        entry.ticket->granted = true;
        entry.ticket->turn.notify_one();
        return;
      }
      task = std::move(entry.task);
    }
    CurrentQueueFrame frame(*this);
    runTask(task);
  }
  scheduleDrain();
}

void SerialQueueCore::runSync(const std::function<void()>& work) {
  if (isCurrent()) {
    work();
    return;
  }
  {
    std::unique_lock lock(mutex_);
    if (owned_) {
      SyncTicket ticket;
      entries_.push_back(Entry{Task(), &ticket});
      ticket.turn.wait(lock, [&] { return ticket.granted; });
    } else {
      owned_ = true;
    }
  }
  struct ReleaseOnExit {
    SerialQueueCore& core;
    ~ReleaseOnExit() { core.release(); }
  } releaseOnExit{*this};
  CurrentQueueFrame frame(*this);
  work();
}

void SerialQueueCore::release() {
  bool more = false;
  {
    std::lock_guard lock(mutex_);
    more = !entries_.empty();
    owned_ = more;
  }
  if (more)
    scheduleDrain();
}

} // namespace platform::detail
