#pragma once

#include <chrono>

namespace platform {

/// How long the app has, from SIGINT or SIGTERM, to end in order before the process ends anyway.
inline constexpr std::chrono::seconds kTerminationGracePeriod{5};

/// Blocks SIGINT and SIGTERM in the calling thread. Threads inherit the block from the thread
/// that creates them, so when this runs before any other thread exists, no thread receives them:
/// they stay pending until the watcher reads them (through a signal descriptor).
void blockTerminationSignals();

/// Starts the platform thread that waits for SIGINT or SIGTERM (one that came earlier is taken at
/// once); the app's end stops and joins it. At the first one it asks the application
/// to end (`terminateApplication`: work in flight, pending answers, will-terminate, the work it
/// started, module destruction, exit 0).
/// When the process still runs `grace` later (the main queue is busy or blocked and never gets to
/// the orderly end), it ends the process itself with status 0 after a note on standard error and
/// a last flush of the defaults (given at most a second); will-terminate, module destruction and
/// answers not yet written are skipped then.
void watchTerminationSignals(std::chrono::milliseconds grace = kTerminationGracePeriod);

} // namespace platform
