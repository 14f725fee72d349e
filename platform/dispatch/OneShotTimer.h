#pragma once

#include "platform/dispatch/DispatchClock.h"
#include "platform/dispatch/DispatchQueue.h"

#include <functional>
#include <memory>

namespace platform {

/// A timer that fires once on its queue, after a delay on the dispatch clock. Arming it again
/// replaces the pending fire; stopping or destroying it cancels that fire. It belongs to the
/// queue it fires on: every call is made on that queue (checked in builds with dispatch checks),
/// so a stop made there always comes before a fire that would follow it. Its fire is skipped once
/// the app's end has begun, unless it bounds work the end waits for (`continueOnShutdown`).
class OneShotTimer {
public:
  explicit OneShotTimer(DispatchQueue& queue,
                        TaskShutdownBehavior behavior = TaskShutdownBehavior::skipOnShutdown);
  ~OneShotTimer();
  OneShotTimer(const OneShotTimer&) = delete;
  OneShotTimer& operator=(const OneShotTimer&) = delete;

  /// Fires `fire` once `delay` has passed, replacing any pending fire.
  void start(DispatchClock::duration delay, std::function<void()> fire);
  /// Fires `fire` once the dispatch clock reaches `deadline` (at once when it has), replacing
  /// any pending fire. For a deadline kept as a time: no second reading of the clock can move it.
  void startAt(DispatchClock::time_point deadline, std::function<void()> fire);
  /// Cancels the pending fire, if any.
  void stop();
  /// True from `start` until the timer fires or is stopped.
  bool isRunning() const;

private:
  std::shared_ptr<DispatchWorkItem> makeFire(std::function<void()> fire);

  DispatchQueue& queue_;
  TaskShutdownBehavior behavior_;
  std::shared_ptr<DispatchWorkItem> pending_;
};

} // namespace platform
