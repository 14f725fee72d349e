#pragma once

#include "ombrix-sdk/OmbrixDevice.h"
#include "platform/foundation/Value.h"
#include "platform/modules/Module.h"

#include <cstdint>
#include <memory>
#include <string>

namespace ombrix {

class OmbrixManager;
class OmbrixReactNativeSDKEvents;

/// The JavaScript module "OmbrixReactNativeSDK": twenty thin functions over the process-wide push
/// manager, and the manager's delegate (through `OmbrixReactNativeSDKEvents`), whose callbacks
/// become the module's eight events. It keeps no state between calls; everything it reports
/// comes from the manager.
///
/// Functions run where the framework runs them (synchronous ones on the JavaScript thread,
/// asynchronous ones on the module's queue) and call the manager there. Promises settle and
/// events are sent on the thread the manager calls back on.
class OmbrixReactNativeSDKModule : public platform::Module {
public:
  /// The JavaScript name, also the domain of the errors the module throws.
  static constexpr const char* javaScriptName = "OmbrixReactNativeSDK";

  /// A module over `OmbrixManager::shared()`, created when the framework creates the module.
  explicit OmbrixReactNativeSDKModule(std::shared_ptr<platform::AppContext> appContext);
  /// A module over `manager`, which must outlive it (tests).
  OmbrixReactNativeSDKModule(std::shared_ptr<platform::AppContext> appContext,
                             OmbrixManager& manager);
  ~OmbrixReactNativeSDKModule() override;

  platform::ModuleDefinition definition() override;

  /// The nine device texts under "platform", "channel", "pushEnvironment", "bundleId", "brand",
  /// "model", "systemVersion", "appVersion", "userAgent", in that order.
  static platform::Dictionary normalizeDeviceInfo(const DeviceInfo& info);
  /// "notDetermined", "denied", "authorized", "provisional", "ephemeral" for 0 to 4, else
  /// "unknown".
  static std::string normalizePermissionStatus(std::int64_t status);
  /// The payload of the notification events: vendor, title, body, messageId, pushLogId, dedupKey
  /// (null when absent) and data, the user info's text-keyed entries as texts (the "aps" entry
  /// only when its alert is no map; a map alert gives title and body instead).
  static platform::Dictionary normalizeMessage(const platform::Dictionary& userInfo);

private:
  /// Where the functions find the manager: the injected one, or the shared one on first use.
  struct ManagerSource {
    OmbrixManager* injected = nullptr;
    OmbrixManager& operator()() const;
  };

  ManagerSource manager_;
  std::shared_ptr<OmbrixReactNativeSDKEvents> events_;
};

} // namespace ombrix
