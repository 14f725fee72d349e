#pragma once

#include "platform/dispatch/detail/QueueCore.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

namespace platform::detail {

/// The main queue: served by exactly one thread at a time, the main thread. That is the thread
/// inside `MainLoop::run()`, or one inside `MainLoop::drain()`, or a thread that serves the queue
/// itself from `sync` because nobody else does.
class MainQueueCore final : public QueueCore {
public:
  static MainQueueCore& shared();

  void enqueue(Task task) override;
  /// From a thread other than the serving one, queues `work` behind the queue's tasks and waits.
  /// When no thread serves the queue (no loop runs, no drain is in progress), or the serving
  /// thread stops while the caller waits, the caller serves the queue itself: it runs the earlier
  /// tasks and then `work`, counting as the main thread meanwhile. It never waits for a loop that
  /// is not there. Once the app's end has stopped the queues, the main thread still serves the
  /// queue while it joins the other threads; after that nobody ever will, and a `sync` from
  /// another thread throws instead of running its work.
  void runSync(const std::function<void()>& work) override;

  /// Serves the queue until `stop()`. Waits for a thread that serves the queue for the moment
  /// (a drain, a sync) to finish; refuses when a loop runs already.
  void run();
  void stop();
  std::size_t drain();
  /// Serves the queue on the calling thread until `done` holds; see `MainLoop::serveUntil`.
  void serveUntil(const std::function<bool()>& done);
  /// Makes a thread waiting in `serveUntil` check its condition again.
  void wakeUp();
  /// The last step of the app's end, once the queues have stopped and the other threads are
  /// joined: the work of a `sync` still queued runs, since its caller waits for it; the rest is
  /// dropped.
  void finishAfterStop();

  bool isServingThread() const noexcept;

private:
  MainQueueCore() = default;

  /// Runs the front task with the lock released; the caller holds `lock`.
  void runFront(std::unique_lock<std::mutex>& lock);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Task> tasks_;
  std::atomic<std::thread::id> servingThread_{};
  bool loopRunning_ = false;
  bool stopRequested_ = false;
  // Bumped by `wakeUp`, so that a waiting `serveUntil` tells a wake-up from a spurious one.
  std::uint64_t wakeUps_ = 0;
};

} // namespace platform::detail
