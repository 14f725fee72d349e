#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace platform {

namespace detail {
struct ThreadRecord;
}

/// A thread of the platform. Every one is known to the app's end (`DispatchShutdown`), which asks
/// each to stop and joins it before the app's main returns: no thread is ever detached to run on
/// into the process's exit. Two threads are not platform threads, on purpose: the watchdog over
/// the end (`TerminationWatchdog`), which must outlive every join and is joined last by the app's
/// main, and the last resort's flush, which the process's forced exit ends.
class PlatformThread {
public:
  PlatformThread() = default;

  /// Starts `body` on a new thread. `stop` asks the body to return soon; the end calls it once,
  /// from another thread, and so does `requestStop`. A body that returns on its own needs none.
  static PlatformThread start(std::string name, std::function<void()> body,
                              std::function<void()> stop = {});

  /// Asks the thread to stop (its `stop`, once).
  void requestStop() const;
  /// Waits until the thread has ended. On the main thread the main queue is served meanwhile,
  /// so a body that waits in a main-queue `sync` gets its answer. Does nothing on the thread
  /// itself or when there is no thread.
  void join() const;
  /// True on the thread itself.
  bool isCurrent() const;
  explicit operator bool() const { return record_ != nullptr; }

  /// Every platform thread started so far, asked to stop and joined; threads started meanwhile
  /// too. Called by the app's end.
  static void stopAndJoinAll();
  /// How many platform threads have not ended yet.
  static std::size_t running();

private:
  explicit PlatformThread(std::shared_ptr<detail::ThreadRecord> record)
      : record_(std::move(record)) {}
  std::shared_ptr<detail::ThreadRecord> record_;
};

} // namespace platform
