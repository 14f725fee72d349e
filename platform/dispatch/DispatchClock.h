#pragma once

#include <chrono>

namespace platform {

/// The one clock behind every delay of the dispatch stand-in (`asyncAfter`, repeating timers).
/// Real by default; a test switches it to manual time and moves it forward with `advance`, which
/// fires every timer that falls due, in deadline order, without waiting in real time.
class DispatchClock {
public:
  using duration = std::chrono::nanoseconds;
  using time_point = std::chrono::time_point<DispatchClock, duration>;

  static time_point now();

  /// Manual time starts at the current real time and moves only with `advance`.
  static void useManualTime();
  static void useRealTime();
  static bool isManual();
  /// Moves manual time forward by `by`, dispatching the work of every timer that falls due on its
  /// queue. Returns once that work has been enqueued (not necessarily run).
  static void advance(duration by);
};

} // namespace platform
