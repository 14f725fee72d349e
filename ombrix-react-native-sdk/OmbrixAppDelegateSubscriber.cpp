#include "ombrix-react-native-sdk/OmbrixAppDelegateSubscriber.h"

#include "ombrix-sdk/OmbrixManager.h"

namespace ombrix {

OmbrixManager& OmbrixAppDelegateSubscriber::manager() const {
  return injected_ ? *injected_ : OmbrixManager::shared();
}

void OmbrixAppDelegateSubscriber::didRegisterForRemoteNotifications(
    platform::Application& /*application*/, const platform::Data& deviceToken) {
  manager().didRegisterForRemoteNotifications(deviceToken);
}

void OmbrixAppDelegateSubscriber::didFailToRegisterForRemoteNotifications(
    platform::Application& /*application*/, const platform::Error& error) {
  manager().didFailToRegisterForRemoteNotifications(error);
}

void OmbrixAppDelegateSubscriber::didReceiveRemoteNotification(
    platform::Application& /*application*/, const platform::Dictionary& userInfo,
    std::function<void(platform::BackgroundFetchResult)> completion) {
  // The manager's answer is always true and tells nothing; the fetch always has new data.
  (void)manager().handleNotification(userInfo);
  if (completion)
    completion(platform::BackgroundFetchResult::newData);
}

} // namespace ombrix
