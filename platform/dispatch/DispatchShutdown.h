#pragma once

namespace platform {

/// The dispatch side of the app's end: which tasks still run, and the one place where every
/// platform thread is stopped and joined. The application's end (`terminateApplication`) drives
/// it; nothing else does.
///
/// - `running`: every task runs.
/// - `ending` (from `beginEnding`): the end has begun; tasks posted as `skipOnShutdown` that have
///   not started are skipped, the others run, and the end waits for the blocking ones within its
///   bound.
/// - `stopped` (from `stop`): no queued task runs any more, but the work of a `sync`, whose
///   caller cannot go on without it; every platform thread has been asked to stop and is joined.
///   The main thread serves the main queue while it joins; once it is done, nobody ever will, and
///   a main-queue `sync` from another thread throws.
///
/// None of these waits has a bound of its own: the application's watchdog bounds the end as a
/// whole.
class DispatchShutdown {
public:
  enum class Phase { running, ending, stopped };

  static Phase phase();
  /// Enters `ending`; true for the call that did.
  static bool beginEnding();
  /// Blocks the calling thread until the end has begun.
  static void waitUntilEnding();
  /// Enters `stopped`, wakes every thread waiting in a `sync` for its turn, asks every platform
  /// thread to stop and joins it (serving the main queue meanwhile when called on the main
  /// thread, so that nothing waiting on it is stuck), shuts the queues' I/O down (which joins
  /// Asio's resolver thread), and runs the `sync` work still queued on the main queue. Call it
  /// once, on the main thread.
  static void stop();
};

} // namespace platform
