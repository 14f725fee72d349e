#include "platform/dispatch/detail/SerialQueueCore.h"

#include "platform/dispatch/DispatchShutdown.h"
#include "platform/dispatch/detail/WorkerPool.h"

namespace platform::detail {

namespace {
// A worker runs at most this many tasks of one queue before it lets other queues' work in.
constexpr int drainBatchSize = 32;
} // namespace

void SerialQueueCore::enqueue(Task task) {
  bool post = false;
  {
    std::lock_guard lock(mutex_);
    entries_.push_back(Entry{std::move(task), nullptr});
    post = !running_ && needsDrainLocked();
  }
  if (post)
    postDrain();
}

bool SerialQueueCore::needsDrainLocked() {
  if (entries_.empty() || drainPosted_)
    return false;
  drainPosted_ = true;
  return true;
}

void SerialQueueCore::postDrain() {
  WorkerPool::shared().post([self = shared_from_this()] { self->drain(); });
}

void SerialQueueCore::runFront(std::unique_lock<std::mutex>& lock) {
  Task task = std::move(entries_.front().task);
  entries_.pop_front();
  lock.unlock();
  {
    // Tasks see only this queue as current, whatever the running thread waits for outside.
    CurrentQueueFrame frame(*this, CurrentQueueFrame::isolated);
    runTask(task);
    task = Task();
  }
  lock.lock();
}

void SerialQueueCore::drain() {
  std::unique_lock lock(mutex_);
  drainPosted_ = false;
  if (running_)
    return; // Another thread runs the queue; it leaves the rest to a new drain.
  running_ = true;
  for (int i = 0; i < drainBatchSize; ++i) {
    if (entries_.empty() || entries_.front().turnGranted != nullptr)
      break;
    runFront(lock);
  }
  relinquish(lock);
}

void SerialQueueCore::relinquish(std::unique_lock<std::mutex>& lock) {
  if (!entries_.empty() && entries_.front().turnGranted != nullptr) {
    // The queue goes on running, on the thread waiting in sync.
    *entries_.front().turnGranted = true;
    entries_.pop_front();
    lock.unlock();
    changed_.notify_all();
    return;
  }
  running_ = false;
  const bool post = needsDrainLocked();
  lock.unlock();
  // Waiting workers may now run the queue themselves, ahead of the drain.
  changed_.notify_all();
  if (post)
    postDrain();
}

void SerialQueueCore::runSync(const std::function<void()>& work) {
  if (isCurrent()) {
    work();
    return;
  }
  std::unique_lock lock(mutex_);
  if (!running_ && entries_.empty()) {
    running_ = true;
  } else {
    bool granted = false;
    entries_.push_back(Entry{Task(), &granted});
    while (!granted) {
      // Nobody runs the queue and the drain may wait for this very worker, or, once the app's
      // end has stopped the queues, for a worker that is gone: run the tasks ahead of this
      // caller's turn here (they are dropped when the end says so).
      const bool mayRunQueue = WorkerPool::isWorkerThread() ||
                               DispatchShutdown::phase() == DispatchShutdown::Phase::stopped;
      if (mayRunQueue && !running_) {
        running_ = true;
        while (entries_.front().turnGranted == nullptr)
          runFront(lock);
        if (entries_.front().turnGranted == &granted) {
          granted = true;
          entries_.pop_front();
        } else {
          relinquish(lock); // another caller's turn comes first
          lock.lock();
        }
      } else {
        changed_.wait(lock);
      }
    }
  }
  lock.unlock();

  struct RelinquishOnExit {
    SerialQueueCore& core;
    ~RelinquishOnExit() {
      std::unique_lock lock(core.mutex_);
      core.relinquish(lock);
    }
  } relinquishOnExit{*this};
  CurrentQueueFrame frame(*this);
  work();
}

} // namespace platform::detail
