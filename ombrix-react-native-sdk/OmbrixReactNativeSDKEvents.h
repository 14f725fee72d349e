#pragma once

#include "ombrix-sdk/OmbrixDelegate.h"
#include "platform/foundation/Value.h"

#include <memory>
#include <string>

namespace platform {
class AppContext;
}

namespace ombrix {

/// The bridge's side of the push manager's delegate: every delegate operation becomes one of the
/// module's eight JavaScript events, sent on the thread the manager called on. It implements
/// the three required operations and the click, open and three gateway operations, not the
/// device-update and permission-change ones.
///
/// The module owns it and the manager holds it weakly, so events stop when the framework releases
/// the module. It reaches JavaScript through the framework's application context, held weakly
/// too, never through the module itself, which may be gone while a callback is under way.
class OmbrixReactNativeSDKEvents : public OmbrixDelegate,
                                   public OmbrixDelegate::DidClickNotification,
                                   public OmbrixDelegate::DidOpenNotification,
                                   public OmbrixDelegate::GatewayDidOpen,
                                   public OmbrixDelegate::GatewayDidClose,
                                   public OmbrixDelegate::GatewayDidFail {
public:
  /// The module's events, in their declared order.
  static constexpr const char* onRegister = "onRegister";
  static constexpr const char* onRegisterError = "onRegisterError";
  static constexpr const char* onMessage = "onMessage";
  static constexpr const char* onNotificationClick = "onNotificationClick";
  static constexpr const char* onNotificationOpen = "onNotificationOpen";
  static constexpr const char* onGatewayOpen = "onGatewayOpen";
  static constexpr const char* onGatewayClosed = "onGatewayClosed";
  static constexpr const char* onGatewayError = "onGatewayError";

  OmbrixReactNativeSDKEvents(std::weak_ptr<platform::AppContext> appContext,
                             std::string moduleName);

  void didRegisterWithToken(OmbrixManager& manager, const std::string& token) override;
  void didReceiveNotification(OmbrixManager& manager,
                              const platform::Dictionary& userInfo) override;
  void didFailWithError(OmbrixManager& manager, const platform::Error& error) override;
  void didClickNotification(OmbrixManager& manager, const platform::Dictionary& userInfo) override;
  void didOpenNotification(OmbrixManager& manager, const platform::Dictionary& userInfo) override;
  void gatewayDidOpen(OmbrixManager& manager) override;
  void gatewayDidClose(OmbrixManager& manager, std::int64_t code,
                       const std::optional<std::string>& reason) override;
  void gatewayDidFailWithError(OmbrixManager& manager, const platform::Error& error) override;

private:
  void send(const char* event, const platform::Value& body) const;

  std::weak_ptr<platform::AppContext> appContext_;
  std::string moduleName_;
};

} // namespace ombrix
