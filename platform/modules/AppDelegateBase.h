#pragma once

#include "platform/application/ApplicationDelegate.h"
#include "platform/modules/AppDelegateSubscriber.h"
#include "platform/modules/HostFactoryProvider.h"

#include <memory>
#include <vector>

namespace platform {

/// The framework's application-delegate base: holds the subscribers the loader registered (from
/// its creation on) and hands every application callback to each of them, in order.
class AppDelegateBase : public ApplicationDelegate, public HostFactoryProvider {
public:
  /// Takes the subscribers the loader registered.
  AppDelegateBase();
  /// Takes the given subscribers instead (a delegate that must not see the process's list).
  explicit AppDelegateBase(std::vector<std::shared_ptr<AppDelegateSubscriber>> subscribers);

  /// Launch: every subscriber sees it; the result is true unless a subscriber answers false.
  bool application(Application& application,
                   const std::optional<Dictionary>& launchOptions) override;
  void applicationDidBecomeActive(Application& application) override;
  void applicationWillResignActive(Application& application) override;
  void applicationDidEnterBackground(Application& application) override;
  void applicationWillEnterForeground(Application& application) override;
  void applicationWillTerminate(Application& application) override;
  void didRegisterForRemoteNotifications(Application& application,
                                         const Data& deviceToken) override;
  void didFailToRegisterForRemoteNotifications(Application& application,
                                               const Error& error) override;
  /// Each subscriber gets the notification; the completion runs once, after all of them have
  /// answered: new data when any had new data, else failed when any failed, else no data.
  void didReceiveRemoteNotification(Application& application, const Dictionary& userInfo,
                                    std::function<void(BackgroundFetchResult)> completion) override;

  const std::vector<std::shared_ptr<AppDelegateSubscriber>>& subscribers() const {
    return subscribers_;
  }

private:
  std::vector<std::shared_ptr<AppDelegateSubscriber>> subscribers_;
};

} // namespace platform
