#pragma once

#include "platform/dispatch/DispatchClock.h"
#include "platform/dispatch/TaskShutdownBehavior.h"

#include <boost/asio/any_io_executor.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace platform {

/// A block of work that can be cancelled before it runs.
class DispatchWorkItem {
public:
  explicit DispatchWorkItem(std::function<void()> work);

  /// Runs the work unless the item was cancelled.
  void perform();
  void cancel();
  bool isCancelled() const;

private:
  friend class DispatchQueue;
  struct State;
  std::shared_ptr<State> state_;
};

/// Quality-of-service classes. A serial queue of an interactive class (userInteractive,
/// userInitiated) runs on a thread of its own, which also serves the I/O bound to its executor;
/// the others share a pool of worker threads.
enum class QualityOfService { userInteractive, userInitiated, defaultClass, utility, background };

/// A dispatch queue: serial queues run one task at a time in the order they were enqueued; the
/// global queue runs tasks concurrently; the main queue is served by the main thread's loop
/// (`MainLoop`).
class DispatchQueue {
public:
  /// A new serial queue.
  explicit DispatchQueue(std::string label, QualityOfService qos = QualityOfService::defaultClass);
  ~DispatchQueue();
  DispatchQueue(const DispatchQueue&) = delete;
  DispatchQueue& operator=(const DispatchQueue&) = delete;

  static DispatchQueue& main();
  static DispatchQueue& global();

  const std::string& label() const;
  QualityOfService qos() const;

  /// Queues `work` and returns at once. A task that throws ends the process (as an uncaught
  /// exception in dispatched work does on the device), naming the exception on standard error.
  /// By default the work blocks the app's end: it is work under way from now on.
  void async(std::function<void()> work,
             TaskShutdownBehavior behavior = TaskShutdownBehavior::blockShutdown);
  void async(const std::shared_ptr<DispatchWorkItem>& item,
             TaskShutdownBehavior behavior = TaskShutdownBehavior::blockShutdown);
  /// Runs `work` on this queue once `delay` has passed on the dispatch clock. Cancelling the
  /// returned item before then stops it from running. By default delayed work is skipped once
  /// the app's end has begun.
  std::shared_ptr<DispatchWorkItem>
  asyncAfter(DispatchClock::duration delay, std::function<void()> work,
             TaskShutdownBehavior behavior = TaskShutdownBehavior::skipOnShutdown);
  void asyncAfter(DispatchClock::duration delay, const std::shared_ptr<DispatchWorkItem>& item,
                  TaskShutdownBehavior behavior = TaskShutdownBehavior::skipOnShutdown);
  /// Runs `item` on this queue once the dispatch clock reaches `deadline` (at once when it has).
  /// Code that keeps a deadline passes it as it is: working out a delay from it reads the clock a
  /// second time, and a clock moved in between would shift the deadline by as much.
  void asyncAt(DispatchClock::time_point deadline, const std::shared_ptr<DispatchWorkItem>& item,
               TaskShutdownBehavior behavior = TaskShutdownBehavior::skipOnShutdown);
  /// Runs `work` on this queue and waits for it. Runs it at once when called on this queue
  /// already (a serial queue does not deadlock on itself here). An exception `work` throws
  /// reaches the caller.
  ///
  /// On the main queue from another thread: when a loop (or a drain) serves the main queue, the
  /// work runs there after the tasks queued before it. When no thread serves the main queue
  /// before its loop has ever run (tests, tools), the caller serves it itself: it runs those
  /// earlier tasks and then `work` on its own thread, which counts as the main thread meanwhile.
  /// Once the app's end has stopped the queues and its main thread no longer serves the main
  /// queue, the work is not run anywhere and `std::logic_error` is thrown.
  void sync(const std::function<void()>& work);

  /// True while the calling thread is running a task of this queue.
  bool isCurrent() const;

  /// The executor behind this queue, for I/O objects whose handlers must run on it.
  boost::asio::any_io_executor executor() const;

private:
  friend class RepeatingTimer;
  struct Impl;
  explicit DispatchQueue(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

/// True on the thread that runs the main loop (or drains the main queue, see `MainLoop`).
bool isMainThread();

/// The main thread's loop, which serves the main queue.
class MainLoop {
public:
  /// Serves the main queue on the calling thread (which becomes the main thread) until `stop()`.
  /// A thread that serves the main queue for the moment (in `drain()`, or in a `sync` made while
  /// no loop ran) finishes first. Throws `std::logic_error` when a loop runs already.
  static void run();
  /// Makes the running loop return after its current task, or the next `run()` return at once
  /// when no loop runs yet (so a stop that races the loop's start is not lost).
  static void stop();
  /// Runs the main queue's ready tasks on the calling thread until none is left; for tests and
  /// tools that have no loop of their own. The calling thread counts as the main thread while
  /// it does so.
  static std::size_t drain();
  /// Serves the main queue on the calling thread, which must be the main thread or no thread
  /// serve it, until `done` holds. `done` is checked after each task and whenever `wakeUp()` is
  /// called; a thread that waits here for something another thread does calls that.
  static void serveUntil(const std::function<bool()>& done);
  static void wakeUp();
};

/// A repeating timer on a queue, fired on the dispatch clock until invalidated; its fires are
/// skipped once the app's end has begun. The timer stays
/// scheduled while valid even when the caller drops its reference. Rounds missed in real time
/// (a stalled process) are skipped, not fired in a burst; manual time fires every round it
/// passes.
class RepeatingTimer {
public:
  static std::shared_ptr<RepeatingTimer>
  schedule(DispatchQueue& queue, DispatchClock::duration interval, std::function<void()> fire);
  virtual ~RepeatingTimer() = default;
  virtual void invalidate() = 0;
  virtual bool isValid() const = 0;
};

} // namespace platform
