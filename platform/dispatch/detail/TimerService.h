#pragma once

#include "platform/dispatch/DispatchClock.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace platform::detail {

/// The timers of the dispatch clock and the clock itself.
///
/// A timer is a deadline and a short callback that queues the timer's work; the callback never
/// runs the work itself. In real time a platform thread of the service calls the callbacks as
/// their deadlines pass, until the app's end stops it; in manual time only `advance` does, in
/// deadline order (ties in the order the timers were set).
///
/// Created on first use and never destroyed, so timers still pending when the process ends
/// neither delay its exit nor count as leaks: they stay reachable from the service.
class TimerService {
public:
  using TimePoint = DispatchClock::time_point;
  using Duration = DispatchClock::duration;
  /// Identifies one timer: its deadline and a sequence number that orders equal deadlines.
  using Key = std::pair<TimePoint, std::uint64_t>;
  using Callback = std::function<void(TimePoint deadline)>;

  static TimerService& shared();

  TimePoint now() const;

  /// A key for a timer due at `deadline`; the timer exists once `schedule`d under it. Handing
  /// out the key first lets the owner record it before the timer can fire.
  Key makeKey(TimePoint deadline);
  /// Sets the timer. In manual time a timer whose deadline the clock has reached already fires
  /// at once, on the calling thread (its callback only queues work).
  void schedule(const Key& key, Callback callback);
  /// Removes the timer unless it has fired already. Returns whether it was still pending.
  bool cancel(const Key& key);

  void useManualTime();
  void useRealTime();
  bool isManual() const;
  void advance(Duration by);

private:
  TimerService();
  void serveRealTime();
  Duration realNowLocked() const;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<Key, Callback> timers_;
  std::uint64_t nextSequence_ = 0;
  bool manual_ = false;
  bool stopped_ = false;
  // The real-time deadline the serving thread sleeps until (absent while it waits for a change).
  // A timer due later needs no wake-up: the thread looks again when it wakes.
  std::optional<Duration> sleepingUntil_;
  // Manual time, and the offset that keeps real time from running backwards after manual time
  // was moved ahead of it.
  Duration manualNow_{};
  Duration realOffset_{};
  // One advance at a time, so their deadline orders do not interleave.
  std::mutex advanceMutex_;
};

} // namespace platform::detail
