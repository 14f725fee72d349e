#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

#include <functional>
#include <memory>
#include <optional>

namespace platform {

class Application;
struct Window;

/// What a remote-notification handler reports when it has finished, with the platform's values.
enum class BackgroundFetchResult { newData = 0, noData = 1, failed = 2 };

/// The application delegate protocol: every callback is optional (the defaults do nothing).
class ApplicationDelegate {
public:
  virtual ~ApplicationDelegate() = default;

  virtual bool application(Application& application,
                           const std::optional<Dictionary>& launchOptions) {
    (void)application;
    (void)launchOptions;
    return true;
  }
  virtual void applicationDidBecomeActive(Application&) {}
  virtual void applicationWillResignActive(Application&) {}
  virtual void applicationDidEnterBackground(Application&) {}
  virtual void applicationWillEnterForeground(Application&) {}
  virtual void applicationWillTerminate(Application&) {}
  virtual void didRegisterForRemoteNotifications(Application&, const Data& deviceToken) {
    (void)deviceToken;
  }
  virtual void didFailToRegisterForRemoteNotifications(Application&, const Error& error) {
    (void)error;
  }
  virtual void didReceiveRemoteNotification(Application&, const Dictionary& userInfo,
                                            std::function<void(BackgroundFetchResult)> completion) {
    (void)userInfo;
    completion(BackgroundFetchResult::noData);
  }
  /// The delegate's window, read and written by the platform and the scene delegate.
  virtual std::shared_ptr<Window> window() const { return nullptr; }
  virtual void setWindow(std::shared_ptr<Window>) {}
};

} // namespace platform
