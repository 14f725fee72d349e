/*
 * Turns push-manager delegate callbacks into JavaScript events emitted under the module's name.
 * Each callback builds one body and hands it to send, which delivers it through the application
 * context. Message, click and open bodies share the module's normalizeMessage shape. Error bodies
 * carry a fixed code and the error's localized description.
 */
#include "ombrix-react-native-sdk/OmbrixReactNativeSDKEvents.h"

#include "ombrix-react-native-sdk/OmbrixReactNativeSDKModule.h"
#include "ombrix-sdk/OmbrixManager.h"
#include "platform/modules/AppContext.h"

#include <utility>

namespace ombrix {

using platform::Dictionary;

OmbrixReactNativeSDKEvents::OmbrixReactNativeSDKEvents(
    std::weak_ptr<platform::AppContext> appContext, std::string moduleName)
    : appContext_(std::move(appContext)), moduleName_(std::move(moduleName)) {}

void OmbrixReactNativeSDKEvents::send(const char* event, const platform::Value& body) const {
  // When the application context is already gone, the event is dropped without any error.
  if (auto context = appContext_.lock())
    context->emit(moduleName_, event, body);
}

// The device id is read from the manager when the event is sent, and is an empty string when the
// manager has none.
void OmbrixReactNativeSDKEvents::didRegisterWithToken(OmbrixManager& manager,
                                                      const std::string& token) {
  // The vendor is always "apns", also after a registration of another vendor's token.
  send(onRegister, Dictionary{{"token", token},
                              {"deviceId", manager.getDeviceId().value_or("")},
                              {"vendor", "apns"}});
}

void OmbrixReactNativeSDKEvents::didReceiveNotification(OmbrixManager& /*manager*/,
                                                        const Dictionary& userInfo) {
  send(onMessage, OmbrixReactNativeSDKModule::normalizeMessage(userInfo));
}

void OmbrixReactNativeSDKEvents::didFailWithError(OmbrixManager& /*manager*/,
                                                  const platform::Error& error) {
  // "E_REGISTER" is the same code the module's register promise rejects with.
  send(onRegisterError,
       Dictionary{{"code", "E_REGISTER"}, {"message", error.localizedDescription}});
}

void OmbrixReactNativeSDKEvents::didClickNotification(OmbrixManager& /*manager*/,
                                                      const Dictionary& userInfo) {
  send(onNotificationClick, OmbrixReactNativeSDKModule::normalizeMessage(userInfo));
}

void OmbrixReactNativeSDKEvents::didOpenNotification(OmbrixManager& /*manager*/,
                                                     const Dictionary& userInfo) {
  send(onNotificationOpen, OmbrixReactNativeSDKModule::normalizeMessage(userInfo));
}

void OmbrixReactNativeSDKEvents::gatewayDidOpen(OmbrixManager& /*manager*/) {
  send(onGatewayOpen, Dictionary{{"connected", true}});
}

void OmbrixReactNativeSDKEvents::gatewayDidClose(OmbrixManager& /*manager*/, std::int64_t code,
                                                 const std::optional<std::string>& reason) {
  Dictionary body{{"code", code}};
  // With no reason, the key is left out of the body entirely rather than set to null.
  if (reason)
    body.set("reason", *reason);
  send(onGatewayClosed, std::move(body));
}

void OmbrixReactNativeSDKEvents::gatewayDidFailWithError(OmbrixManager& /*manager*/,
                                                         const platform::Error& error) {
  // "E_GATEWAY" is also the code connectGateway rejects with when no device token is stored.
  send(onGatewayError, Dictionary{{"code", "E_GATEWAY"}, {"message", error.localizedDescription}});
}

} // namespace ombrix
