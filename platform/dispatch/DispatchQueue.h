#pragma once

#include "dispatch/DispatchClock.h"

#include <boost/asio/any_io_executor.hpp>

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
  struct State;
  std::shared_ptr<State> state_;
};

/// Quality-of-service classes; on this platform they only name the queue's intent.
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

  void async(std::function<void()> work);
  void async(const std::shared_ptr<DispatchWorkItem>& item);
  /// Runs `work` on this queue once `delay` has passed on the dispatch clock. Cancelling the
  /// returned item before then stops it from running.
  std::shared_ptr<DispatchWorkItem> asyncAfter(DispatchClock::duration delay,
                                               std::function<void()> work);
  void asyncAfter(DispatchClock::duration delay, const std::shared_ptr<DispatchWorkItem>& item);
  /// Runs `work` on this queue and waits for it. Runs it at once when called on this queue
  /// already (a serial queue does not deadlock on itself here).
  void sync(const std::function<void()>& work);

  /// True while the calling thread is running a task of this queue.
  bool isCurrent() const;

  /// The executor behind this queue, for I/O objects whose handlers must run on it.
  boost::asio::any_io_executor executor() const;

private:
  struct Impl;
  explicit DispatchQueue(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

/// True on the thread that runs the main loop.
bool isMainThread();

/// The main thread's loop, which serves the main queue.
class MainLoop {
public:
  /// Serves the main queue on the calling thread (which becomes the main thread) until `stop()`.
  static void run();
  static void stop();
  /// Runs the main queue's ready tasks on the calling thread until none is left; for tests and
  /// tools that have no loop of their own. The calling thread counts as the main thread while
  /// it does so.
  static std::size_t drain();
};

/// A repeating timer on a queue, fired on the dispatch clock until invalidated.
class RepeatingTimer {
public:
  static std::shared_ptr<RepeatingTimer> schedule(DispatchQueue& queue,
                                                  DispatchClock::duration interval,
                                                  std::function<void()> fire);
  virtual ~RepeatingTimer() = default;
  virtual void invalidate() = 0;
  virtual bool isValid() const = 0;
};

} // namespace platform
