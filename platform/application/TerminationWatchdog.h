#pragma once

#include <chrono>

namespace platform {

/// Bounds the app's end. Once the end has begun, however it began (a signal, the end of the
/// console's input, a call from within the app), it must be over within the grace period; when it
/// is not, wherever it is stuck (a long task on the main queue, an output nobody reads, a thread
/// that does not stop, a name lookup that does not return), the watchdog ends the process itself
/// with status 0, after a note on standard error (only when standard error takes it at once) and a
/// last flush of the defaults (given at most a second). What the end had not done yet is skipped.
///
/// Its thread is the one thread of the app outside `PlatformThread`'s sweep, on purpose: it must
/// outlive every join of the end. The app's main starts it before the end can begin and stops it
/// last, as it returns.
class TerminationWatchdog {
public:
  /// Starts the watchdog's thread. Once, before the end can begin.
  static void start(std::chrono::milliseconds grace);
  /// The end has begun: the grace period runs from now. From any thread; never blocks; only the
  /// first call counts.
  static void arm();
  /// What the end does now, for the note of the last resort: a text that lives as long as the
  /// process (a literal). Never blocks.
  static void enterStep(const char* step);
  /// The end is over: stops the watchdog's thread and joins it. On the app's main thread, last.
  static void stop();
};

} // namespace platform
