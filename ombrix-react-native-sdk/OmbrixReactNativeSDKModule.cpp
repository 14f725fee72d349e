/*
 * Defines the JavaScript push module: configuration, registration, token and device queries,
 * badges, notification mode and the gateway socket. Every function reaches the manager through a
 * ManagerSource copied into its lambda, so tests can inject a manager while the app uses the
 * shared one. Async functions settle their promise from the manager's completion or right away,
 * rejecting with an E_ code and the error's description. Synchronous functions throw a platform
 * error instead. The static helpers turn manager data into the plain dictionaries JavaScript
 * receives, and the events object reuses normalizeMessage.
 */
#include "ombrix-react-native-sdk/OmbrixReactNativeSDKModule.h"

#include "ombrix-react-native-sdk/OmbrixReactNativeSDKEvents.h"
#include "ombrix-sdk/OmbrixManager.h"
#include "platform/log/SystemLog.h"
#include "platform/modules/AppContext.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace ombrix {
namespace {

using platform::Dictionary;
using platform::Error;
using platform::Promise;
using platform::Value;

/// The push vendors whose tokens the push service takes, sorted.
constexpr std::array<std::string_view, 8> kVendors{"apns",  "fcm",  "hms",  "honor",
                                                   "meizu", "oppo", "vivo", "xiaomi"};

// Used by register and acquireToken when the manager reports neither an error nor a token.
constexpr const char* kNoTokenMessage = "Unknown failure: no token returned";

// Used by synchronous functions: the error carries the module's JavaScript name, the code and the
// description, which is repeated under the NSLocalizedDescription key.
[[noreturn]] void throwError(std::int64_t code, const std::string& description) {
  throw platform::ErrorException(Error{OmbrixReactNativeSDKModule::javaScriptName, code,
                                       description,
                                       Dictionary{{"NSLocalizedDescription", description}}});
}

// Only ASCII A to Z is lowered and other bytes pass through, so "APNS" becomes "apns" while a
// vendor with non-ASCII letters never matches.
std::string lowercased(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return text;
}

// Absent both when the key is missing and when its value is not text, so a numeric appId counts as
// missing.
std::optional<std::string> textMember(const Dictionary& map, std::string_view key) {
  if (const auto* value = map.find(key))
    if (const auto* text = value->asText())
      return *text;
  return std::nullopt;
}

// An absent value becomes JavaScript null, not an empty string.
Value textOrNull(const std::optional<std::string>& text) {
  return text ? Value(*text) : Value();
}

/// True when every key of the map is text.
bool hasTextKeys(const Dictionary& map) {
  return std::all_of(map.begin(), map.end(),
                     [](const auto& entry) { return entry.first.isText(); });
}

// Null unless value is a map whose keys are all text; a map with any other key is treated as no
// map at all.
const Dictionary* textKeyedMap(const Value* value) {
  const auto* map = value ? value->asDictionary() : nullptr;
  return map && hasTextKeys(*map) ? map : nullptr;
}

// Joins kVendors in order with ", " for the invalid-vendor message, giving "apns, fcm, hms, honor,
// meizu, oppo, vivo, xiaomi".
std::string vendorList() {
  std::string list;
  for (const auto vendor : kVendors) {
    if (!list.empty())
      list += ", ";
    list += vendor;
  }
  return list;
}

/// Settles a promise with a badge change's outcome.
OmbrixManager::BadgeCompletion settleBadge(const Promise& promise) {
  // The promise is captured by value so the completion can settle it later: true on success,
  // E_BADGE with the description on failure.
  return [promise](const std::optional<Error>& error) {
    if (error)
      promise.reject("E_BADGE", error->localizedDescription);
    else
      promise.resolve(true);
  };
}

} // namespace

// An injected manager wins; otherwise every call goes to the shared manager.
OmbrixManager& OmbrixReactNativeSDKModule::ManagerSource::operator()() const {
  return injected ? *injected : OmbrixManager::shared();
}

OmbrixReactNativeSDKModule::OmbrixReactNativeSDKModule(
    std::shared_ptr<platform::AppContext> appContext)
    : platform::Module(std::move(appContext)) {}

OmbrixReactNativeSDKModule::OmbrixReactNativeSDKModule(
    std::shared_ptr<platform::AppContext> appContext, OmbrixManager& manager)
    : platform::Module(std::move(appContext)), manager_{&manager} {}

OmbrixReactNativeSDKModule::~OmbrixReactNativeSDKModule() = default;

platform::ModuleDefinition OmbrixReactNativeSDKModule::definition() {
  // Copied so the function lambdas hold the source itself rather than this; only onCreate captures
  // this, to store events_.
  const auto manager = manager_;
  return platform::ModuleDefinition()
      .name(javaScriptName)
      .events(
          {OmbrixReactNativeSDKEvents::onRegister, OmbrixReactNativeSDKEvents::onRegisterError,
           OmbrixReactNativeSDKEvents::onMessage, OmbrixReactNativeSDKEvents::onNotificationClick,
           OmbrixReactNativeSDKEvents::onNotificationOpen,
           OmbrixReactNativeSDKEvents::onGatewayOpen, OmbrixReactNativeSDKEvents::onGatewayClosed,
           OmbrixReactNativeSDKEvents::onGatewayError})
      .onCreate([this, manager] {
        // Becoming the delegate is also what creates the shared manager when nothing has yet.
        events_ = std::make_shared<OmbrixReactNativeSDKEvents>(appContext(), moduleName());
        // The module keeps events_ alive, and the manager's hold on it is weak, so events stop
        // once the module is released.
        manager().setDelegate(events_);
      })
      .function("configure",
                [manager](const Dictionary& options) {
                  // Both keys must hold text. A missing or non-text baseURL is passed on as an
                  // empty string.
                  const auto appId = textMember(options, "appId");
                  const auto appKey = textMember(options, "appKey");
                  if (!appId || !appKey)
                    throwError(-1, "configure requires appId + appKey");
                  manager().configure(*appId, *appKey, textMember(options, "baseURL").value_or(""));
                  // Configuring also turns on automatic notification tracking, as the active
                  // management mode does.
                  manager().enableAutomaticNotificationTracking();
                })
      .function("configureLocal", [manager] { manager().configureForTokenAcquisition(); })
      .asyncFunction("register",
                     [manager](const Promise& promise) {
                       // An error is checked before the token, so it rejects even if a token came
                       // back. On success the device id is read when the completion runs, and is
                       // empty if there is none.
                       manager().registerForPushNotifications(
                           [manager, promise](const std::optional<std::string>& token,
                                              const std::optional<Error>& error) {
                             if (error)
                               return promise.reject("E_REGISTER", error->localizedDescription);
                             if (!token)
                               return promise.reject("E_REGISTER", kNoTokenMessage);
                             promise.resolve(
                                 Dictionary{{"token", *token},
                                            {"deviceId", manager().getDeviceId().value_or("")},
                                            {"vendor", "apns"}});
                           });
                     })
      .asyncFunction("acquireToken",
                     [manager](const Promise& promise) {
                       // Unlike register, success resolves with the token and vendor only, with no
                       // device id, and failures use E_ACQUIRE_TOKEN.
                       manager().acquirePushToken([promise](const std::optional<std::string>& token,
                                                            const std::optional<Error>& error) {
                         if (error)
                           return promise.reject("E_ACQUIRE_TOKEN", error->localizedDescription);
                         if (!token)
                           return promise.reject("E_ACQUIRE_TOKEN", kNoTokenMessage);
                         promise.resolve(Dictionary{{"token", *token}, {"vendor", "apns"}});
                       });
                     })
      .asyncFunction(
          "registerWithToken",
          [manager](const std::string& token, const std::string& vendor, const Promise& promise) {
            // The vendor is matched case-insensitively and passed on lowercased, so "FCM"
            // registers as "fcm". An unknown vendor rejects before the manager is called.
            const auto lowered = lowercased(vendor);
            if (std::find(kVendors.begin(), kVendors.end(), lowered) == kVendors.end())
              return promise.reject("E_INVALID_VENDOR", "vendor must be one of: " + vendorList());
            manager().registerDevice(
                token, lowered,
                [promise](const std::optional<std::string>& deviceId,
                          const std::optional<Error>& error) {
                  if (error)
                    return promise.reject("E_REGISTER", error->localizedDescription);
                  // A success without a device id resolves with an empty string, not null.
                  promise.resolve(Dictionary{{"deviceId", deviceId.value_or("")}});
                });
          })
      .asyncFunction("getDeviceToken",
                     [manager](const Promise& promise) {
                       promise.resolve(textOrNull(manager().getDeviceToken()));
                     })
      .asyncFunction("getDeviceId",
                     [manager](const Promise& promise) {
                       promise.resolve(textOrNull(manager().getDeviceId()));
                     })
      .asyncFunction("getDeviceInfo",
                     [manager](const Promise& promise) {
                       promise.resolve(normalizeDeviceInfo(manager().getDeviceInfo()));
                     })
      .asyncFunction("updateDeviceInfo",
                     [manager](const Promise& promise) {
                       // The call takes no completion, so the promise resolves as soon as it
                       // returns and its outcome is never reported; reportStatistics below works
                       // the same way.
                       manager().updateDeviceInfo();
                       promise.resolve();
                     })
      .asyncFunction("reportStatistics",
                     [manager](const Promise& promise) {
                       manager().reportStatistics();
                       promise.resolve();
                     })
      .asyncFunction(
          "checkPermissionStatus",
          [manager](const Promise& promise) {
            manager().checkPushPermissionStatus([promise](platform::AuthorizationStatus status) {
              // The status's numeric value selects its name; see normalizePermissionStatus for the
              // mapping.
              promise.resolve(normalizePermissionStatus(static_cast<std::int64_t>(status)));
            });
          })
      .asyncFunction("setBadge",
                     [manager](std::int64_t count, const Promise& promise) {
                       // Only negative counts are refused here; zero goes to the manager like any
                       // other count.
                       if (count < 0)
                         return promise.reject("E_BADGE", "badge count must be >= 0");
                       manager().setBadgeNumber(count, settleBadge(promise));
                     })
      .asyncFunction(
          "clearBadge",
          [manager](const Promise& promise) { manager().clearBadge(settleBadge(promise)); })
      .asyncFunction(
          "getBadge",
          [manager](const Promise& promise) { promise.resolve(manager().getCurrentBadgeNumber()); })
      .function(
          "setNotificationManagementMode",
          [manager](const std::string& mode) {
            const auto lowered = lowercased(mode);
            // The mode is compared lowercased, so "Active" works too. Active mode turns automatic
            // tracking on, and passive mode turns it off.
            if (lowered == "active") {
              manager().setNotificationManagementMode(OmbrixNotificationManagementMode::active);
              manager().enableAutomaticNotificationTracking();
            } else if (lowered == "passive") {
              manager().setNotificationManagementMode(OmbrixNotificationManagementMode::passive);
              manager().disableAutomaticNotificationTracking();
            } else {
              // Any other mode throws code -2, a synchronous JavaScript error rather than a
              // rejected promise.
              throwError(-2, "mode must be 'active' or 'passive'");
            }
          })
      .function("setExpoNotificationRelayEnabled", [](bool /*enabled*/) {})
      .function("setNotificationDisplayEnabled",
                [](bool enabled) {
                  // Only logs the call; the setting changes nothing.
                  platform::plainLog(std::string("[OmbrixReactNativeSDK] "
                                                 "setNotificationDisplayEnabled(") +
                                     (enabled ? "true" : "false") + ") is a no-op on iOS");
                })
      .function("setAutoClearBadgeEnabled", [](bool /*enabled*/) {})
      .asyncFunction("connectGateway",
                     [manager](const Promise& promise) {
                       // An absent or empty stored token rejects before any connection is tried.
                       // Otherwise the promise resolves once connectWebSocket returns, without
                       // waiting for an onGatewayOpen event.
                       const auto token = manager().getDeviceToken();
                       if (!token || token->empty())
                         return promise.reject(
                             "E_GATEWAY", "device token is required before connecting gateway");
                       manager().connectWebSocket();
                       promise.resolve();
                     })
      .asyncFunction("disconnectGateway", [manager](const Promise& promise) {
        // Resolves once disconnectWebSocket returns, without waiting for an onGatewayClosed event.
        manager().disconnectWebSocket();
        promise.resolve();
      });
}

// Copies each device-info field under its own name.
Dictionary OmbrixReactNativeSDKModule::normalizeDeviceInfo(const DeviceInfo& info) {
  return Dictionary{{"platform", info.platform},
                    {"channel", info.channel},
                    {"pushEnvironment", info.pushEnvironment},
                    {"bundleId", info.bundleId},
                    {"brand", info.brand},
                    {"model", info.model},
                    {"systemVersion", info.systemVersion},
                    {"appVersion", info.appVersion},
                    {"userAgent", info.userAgent}};
}

// The status is used as an index: 0 gives notDetermined and 4 gives ephemeral. Anything outside 0
// to 4, negatives included, gives "unknown", so 7 yields "unknown".
std::string OmbrixReactNativeSDKModule::normalizePermissionStatus(std::int64_t status) {
  static constexpr std::array<const char*, 5> names{"notDetermined", "denied", "authorized",
                                                    "provisional", "ephemeral"};
  return status >= 0 && status < static_cast<std::int64_t>(names.size())
             ? names[static_cast<std::size_t>(status)]
             : "unknown";
}

// Title and body come from aps.alert when aps and its alert are both text-keyed maps; every other
// top-level entry goes into data. Entries whose key is not text are dropped.
Dictionary OmbrixReactNativeSDKModule::normalizeMessage(const Dictionary& userInfo) {
  Dictionary data;
  std::optional<std::string> title;
  std::optional<std::string> body;
  for (const auto& [key, value] : userInfo) {
    const auto* name = key.asText();
    if (!name)
      continue;
    if (*name == "aps") {
      // An aps without a usable alert map is not skipped: it falls through and is stored in data
      // as its description text.
      if (const auto* aps = textKeyedMap(&value)) {
        if (const auto* alert = textKeyedMap(aps->find(std::string_view("alert")))) {
          title = textMember(*alert, "title");
          body = textMember(*alert, "body");
          continue;
        }
      }
    }
    // Non-text values, numbers and maps included, are stored as their description, so data holds
    // only text values.
    data.set(*name, value.isText() ? value : Value(platform::describe(value)));
  }
  // These are read from data after conversion, so a numeric push_log_id still yields its
  // description text.
  const auto pushLogId = textMember(data, "push_log_id");
  const auto dedupKey = textMember(data, "dedup_key");
  // messageId comes straight from userInfo's apns-id key rather than from data, and is null when
  // that value is not text; vendor is always "apns".
  return Dictionary{{"vendor", "apns"},
                    {"title", textOrNull(title)},
                    {"body", textOrNull(body)},
                    {"messageId", textOrNull(textMember(userInfo, "apns-id"))},
                    {"pushLogId", textOrNull(pushLogId)},
                    {"dedupKey", textOrNull(dedupKey)},
                    {"data", std::move(data)}};
}

} // namespace ombrix
