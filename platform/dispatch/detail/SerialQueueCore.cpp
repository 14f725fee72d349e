#include "platform/dispatch/detail/SerialQueueCore.h"

#include "platform/dispatch/DispatchShutdown.h"
#include "platform/dispatch/detail/WorkerPool.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace platform::detail {

namespace {
// A worker runs at most this many tasks of one queue before it lets other queues' work in.
constexpr int drainBatchSize = 32;

/// The queues on which a thread waits in `sync` for its turn, for the end's wake-up. Never
/// destroyed: a `sync` may wait while static objects are torn down.
struct WaitingQueues {
  std::mutex mutex;
  std::vector<SerialQueueCore*> cores; // one entry per waiting thread

  static WaitingQueues& shared() {
    static auto* waiting = new WaitingQueues();
    return *waiting;
  }
};
} // namespace

/// Lists the queue as one on which the calling thread waits for its turn, for as long as it
/// lives. Taken before the waiter first reads the phase, and never while it holds the queue's
/// lock, so that the end's wake-up, which takes the list's lock and then each queue's, reaches a
/// waiter that saw the queues still running.
class SerialQueueCore::WaitingForTurn {
public:
  explicit WaitingForTurn(SerialQueueCore& core) : core_(core) {
    auto& waiting = WaitingQueues::shared();
    std::lock_guard lock(waiting.mutex);
    waiting.cores.push_back(&core_);
  }
  ~WaitingForTurn() {
    auto& waiting = WaitingQueues::shared();
    std::lock_guard lock(waiting.mutex);
    waiting.cores.erase(std::find(waiting.cores.begin(), waiting.cores.end(), &core_));
  }
  WaitingForTurn(const WaitingForTurn&) = delete;
  WaitingForTurn& operator=(const WaitingForTurn&) = delete;

private:
  SerialQueueCore& core_;
};

void SerialQueueCore::wakeSyncCallersAfterStop() {
  auto& waiting = WaitingQueues::shared();
  std::lock_guard lock(waiting.mutex);
  for (auto* core : waiting.cores) {
    // Taking the queue's lock first means its waiter is either waiting already or reads the
    // phase after this.
    { std::lock_guard coreLock(core->mutex_); }
    core->changed_.notify_all();
  }
}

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
  std::optional<WaitingForTurn> waitingForTurn;
  std::unique_lock lock(mutex_);
  if (!running_ && entries_.empty()) {
    running_ = true;
  } else {
    bool granted = false;
    entries_.push_back(Entry{Task(), &granted});
    lock.unlock();
    waitingForTurn.emplace(*this);
    lock.lock();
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
  waitingForTurn.reset();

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
