#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

/// Names of the application's lifecycle notices.
inline constexpr const char* kApplicationDidBecomeActive =
    "UIApplicationDidBecomeActiveNotification";
inline constexpr const char* kApplicationWillResignActive =
    "UIApplicationWillResignActiveNotification";
inline constexpr const char* kApplicationDidEnterBackground =
    "UIApplicationDidEnterBackgroundNotification";
inline constexpr const char* kApplicationWillEnterForeground =
    "UIApplicationWillEnterForegroundNotification";
inline constexpr const char* kApplicationWillTerminate = "UIApplicationWillTerminateNotification";

/// The process's default notification centre: observers of a name are called, in the order they
/// were added, on the thread that posts.
class NotificationCenter {
public:
  using Token = std::uint64_t;

  static NotificationCenter& defaultCenter();

  Token addObserver(const std::string& name, std::function<void()> observer);
  void removeObserver(Token token);
  void post(const std::string& name);

private:
  struct Observer {
    Token token;
    std::string name;
    std::function<void()> callback;
  };
  std::mutex mutex_;
  std::vector<Observer> observers_;
  Token next_ = 1;
};

} // namespace platform
