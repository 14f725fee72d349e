#pragma once

namespace platform {

/// What the app's end does with a task that has not run yet. Every task says it when it is
/// posted; the defaults make forgetting to say the safe choice: work posted to run now blocks the
/// end (it finishes first), work posted for later is skipped.
enum class TaskShutdownBehavior {
  /// Skipped when the end has begun before it started: timers, retries waiting out a back-off,
  /// idle checks. Not waited for. The default of delayed work.
  skipOnShutdown,
  /// Runs while the end waits for work under way, but those waits do not count it: timers that
  /// bound work in flight (a request's time-out, a close's linger), the end's own checks. Once
  /// the queues have stopped it no longer starts; one that is running then still holds up the
  /// join of its thread, as every running task does, within the end's grace period.
  continueOnShutdown,
  /// Work under way from the moment it is posted: the end waits for it, within its bound, before
  /// it goes on. A request, a report, a close, a write, and every completion they post. The
  /// default of work posted to run now.
  blockShutdown,
};

} // namespace platform
