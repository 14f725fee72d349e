/*
 * Hands kept connections back per origin, newest first, dropping any no longer reusable, and
 * stores returned ones, at most six per origin.
 */
#include "platform/url/detail/ConnectionPool.h"

#include "platform/url/URLSessionTesting.h"

namespace platform::detail {

std::shared_ptr<HTTPConnection> ConnectionPool::take(const Origin& origin) {
  auto found = idle_.find(origin);
  if (found == idle_.end())
    return nullptr;
  auto& connections = found->second;
  // The most recently used first: it is the least likely to have been closed for idling.
  while (!connections.empty()) {
    auto connection = std::move(connections.back());
    connections.pop_back();
    if (connection->isReusable()) {
      URLSessionTesting::keptConnectionChecked(connection->nativeSocket());
      return connection;
    }
  }
  // Every kept connection for this origin was stale, so the emptied entry goes too.
  idle_.erase(found);
  return nullptr;
}

void ConnectionPool::put(std::shared_ptr<HTTPConnection> connection) {
  if (!connection->isReusable())
    return;
  auto& connections = idle_[connection->origin()];
  // At the limit the oldest one, at the front, is dropped to make room.
  if (connections.size() >= kIdlePerOrigin)
    connections.erase(connections.begin());
  connections.push_back(std::move(connection));
}

} // namespace platform::detail
