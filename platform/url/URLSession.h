#pragma once

#include "platform/dispatch/DispatchQueue.h"
#include "platform/url/URLRequest.h"
#include "platform/url/URLSessionConfiguration.h"
#include "platform/url/URLSessionDataTask.h"

#include <memory>

namespace platform {

namespace detail {
struct SessionCore;
}

/// A URL session: makes data tasks over HTTP and HTTPS (TLS 1.2 or later, the server's
/// certificate and host name verified against the system's trust store) and keeps connections
/// open per origin for the next request (HTTP/1.1 keep-alive).
///
/// Threads: every session has a serial queue of its own, of an interactive class, whose thread
/// runs the sockets, the time-outs and the task completions (its delegate queue). Sessions and
/// tasks may be used from any thread.
///
/// Time-outs run on the dispatch clock: a task fails with `timedOut` when it makes no progress for
/// the shorter of the session's request interval and the request's own interval, or when it
/// takes longer than the session's resource interval as a whole.
class URLSession {
public:
  explicit URLSession(
      URLSessionConfiguration configuration = URLSessionConfiguration::defaultConfiguration());
  /// Running tasks finish; kept connections close once no task needs them.
  ~URLSession();
  URLSession(const URLSession&) = delete;
  URLSession& operator=(const URLSession&) = delete;

  const URLSessionConfiguration& configuration() const;
  /// The queue completions run on.
  DispatchQueue& delegateQueue() const;

  /// A suspended task for `request`; `resume` starts it. The completion runs once, on the
  /// delegate queue. From its creation until its completion has returned (or the task is gone)
  /// the task counts as work in flight (`WorkInFlight`), which the application's orderly end
  /// gives a bounded time to finish.
  std::shared_ptr<URLSessionDataTask> dataTask(URLRequest request,
                                               URLSessionDataTask::Completion completion);

private:
  std::shared_ptr<detail::SessionCore> core_;
};

} // namespace platform
