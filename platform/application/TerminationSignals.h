#pragma once

#include <chrono>

namespace platform {

/// How long the app's end has, from its beginning, before the process ends anyway
/// (`TerminationWatchdog`).
inline constexpr std::chrono::seconds kTerminationGracePeriod{5};

/// Blocks SIGINT and SIGTERM in the calling thread. Threads inherit the block from the thread
/// that creates them, so when this runs before any other thread exists, no thread receives them:
/// they stay pending until the watcher reads them (through a signal descriptor).
void blockTerminationSignals();

/// Starts the platform thread that waits for SIGINT or SIGTERM (one that came earlier is taken at
/// once); the app's end stops and joins it. At the first one it asks the application to end
/// (`terminateApplication`), which arms the watchdog over the end.
void watchTerminationSignals();

} // namespace platform
