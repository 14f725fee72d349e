/*
 * Forwards each clock call to the one shared TimerService, so reading the time, switching modes
 * and advancing all act on the same state.
 */
#include "platform/dispatch/DispatchClock.h"

#include "platform/dispatch/detail/TimerService.h"

namespace platform {

DispatchClock::time_point DispatchClock::now() {
  // Under manual time this returns the service's manual time, not real time.
  return detail::TimerService::shared().now();
}

void DispatchClock::useManualTime() {
  detail::TimerService::shared().useManualTime();
}

void DispatchClock::useRealTime() {
  detail::TimerService::shared().useRealTime();
}

bool DispatchClock::isManual() {
  return detail::TimerService::shared().isManual();
}

void DispatchClock::advance(duration by) {
  detail::TimerService::shared().advance(by);
}

} // namespace platform
