#pragma once

#include <cstddef>

namespace platform {

/// The settings a session is made with.
struct URLSessionConfiguration {
  /// The platform's default configuration.
  static URLSessionConfiguration defaultConfiguration() { return {}; }

  /// Seconds a task may wait without progress (connecting, sending, receiving) before it fails
  /// as timed out; a request's own shorter interval wins.
  double timeoutIntervalForRequest = 60.0;
  /// Seconds a task may take as a whole, from `resume` to the last byte of the reply.
  double timeoutIntervalForResource = 7 * 24 * 3600.0;
  /// The largest reply body a data task accepts; a longer one fails the task.
  std::size_t maximumResponseBodySize = std::size_t{32} << 20;
};

} // namespace platform
