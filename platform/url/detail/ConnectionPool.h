#pragma once

#include "platform/url/detail/HTTPConnection.h"

#include <map>
#include <memory>
#include <vector>

namespace platform::detail {

/// The idle connections of one session, per origin, kept for the session's next requests. Used
/// only on the session's queue.
class ConnectionPool {
public:
  /// A kept connection to `origin` that can still carry a request, or null. Connections found
  /// closed by the server meanwhile are dropped.
  std::shared_ptr<HTTPConnection> take(const Origin& origin);
  /// Keeps `connection` for later when it can carry another request; drops it otherwise.
  void put(std::shared_ptr<HTTPConnection> connection);

private:
  /// Idle connections kept per origin at most; more are closed.
  static constexpr std::size_t kIdlePerOrigin = 6;
  std::map<Origin, std::vector<std::shared_ptr<HTTPConnection>>> idle_;
};

} // namespace platform::detail
