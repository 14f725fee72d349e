#pragma once

#include "platform/modules/AppDelegateSubscriber.h"

namespace ombrix {

class OmbrixManager;

/// The push client's share of the application delegate's callbacks: the platform's push token,
/// a failed remote-notification registration and every remote notification go to the push
/// manager, unchanged; the background-fetch completion is answered at once with new data. The
/// framework calls it on the main thread; it calls the manager there.
class OmbrixAppDelegateSubscriber : public platform::AppDelegateSubscriber {
public:
  /// A subscriber for `OmbrixManager::shared()`, created on the first forwarded callback.
  OmbrixAppDelegateSubscriber() = default;
  /// A subscriber for `manager`, which must outlive it (tests).
  explicit OmbrixAppDelegateSubscriber(OmbrixManager& manager) : injected_(&manager) {}

  void didRegisterForRemoteNotifications(platform::Application& application,
                                         const platform::Data& deviceToken) override;
  void didFailToRegisterForRemoteNotifications(platform::Application& application,
                                               const platform::Error& error) override;
  void didReceiveRemoteNotification(
      platform::Application& application, const platform::Dictionary& userInfo,
      std::function<void(platform::BackgroundFetchResult)> completion) override;

private:
  OmbrixManager& manager() const;

  OmbrixManager* injected_ = nullptr;
};

} // namespace ombrix
