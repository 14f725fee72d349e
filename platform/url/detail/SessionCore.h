#pragma once

#include "platform/dispatch/DispatchQueue.h"
#include "platform/url/URLSessionConfiguration.h"
#include "platform/url/detail/ConnectionPool.h"

#include <memory>

namespace platform::detail {

/// What a session and its tasks share: the configuration, the session's serial queue (which runs
/// the I/O, the time-outs and the completions) and the kept connections. Tasks hold it while they
/// run, so a session dropped by its owner finishes its running tasks.
struct SessionCore {
  explicit SessionCore(URLSessionConfiguration configuration);

  const URLSessionConfiguration configuration;
  DispatchQueue queue;
  /// Used on `queue` only.
  ConnectionPool pool;
};

} // namespace platform::detail
