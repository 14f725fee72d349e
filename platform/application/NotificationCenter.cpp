/*
 * Keeps observers in a vector under a mutex, each tagged with an increasing token. Post copies the
 * matching callbacks under the lock, then calls them in insertion order on the posting thread.
 */
#include "platform/application/NotificationCenter.h"

#include <algorithm>

namespace platform {

NotificationCenter& NotificationCenter::defaultCenter() {
  // Allocated and never deleted, so the centre stays usable during static teardown.
  static auto* center = new NotificationCenter();
  return *center;
}

NotificationCenter::Token NotificationCenter::addObserver(const std::string& name,
                                                          std::function<void()> observer) {
  std::lock_guard lock(mutex_);
  Token token = next_++;
  observers_.push_back(Observer{token, name, std::move(observer)});
  return token;
}

void NotificationCenter::removeObserver(Token token) {
  std::lock_guard lock(mutex_);
  // Tokens are unique, so at most one observer goes; an unknown token removes nothing.
  std::erase_if(observers_, [token](const Observer& o) { return o.token == token; });
}

void NotificationCenter::post(const std::string& name) {
  // Observers run without the lock so that they may add or remove observers themselves.
  std::vector<std::function<void()>> callbacks;
  {
    std::lock_guard lock(mutex_);
    for (const auto& observer : observers_)
      if (observer.name == name)
        callbacks.push_back(observer.callback);
  }
  for (const auto& callback : callbacks)
    callback();
}

} // namespace platform
