#pragma once

#include <functional>

namespace platform {

namespace detail {
class ConnectionPool;
}

/// Test seam of the URL sessions: connection timing that a loopback server does not produce on
/// demand. The setting applies to every session of the process until `reset`.
class URLSessionTesting {
public:
  /// Given the socket descriptor of a kept connection that has just passed the check that its
  /// server still holds it open, before the next request is written on it.
  using KeptConnectionHook = std::function<void(int socket)>;

  /// Runs `hook` on the session's queue each time a kept connection is taken for a request, so
  /// that what happens to the connection there (its server resetting it, say) happens as if
  /// just after the check, where only a race would put it otherwise.
  static void afterKeptConnectionCheck(KeptConnectionHook hook);
  static void reset();

private:
  friend class detail::ConnectionPool;
  static void keptConnectionChecked(int socket);
};

} // namespace platform
