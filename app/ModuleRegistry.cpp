/*
 * Registers ModuleRegistry with the runtime under the modules-provider class name during static
 * initialization, then answers the framework's four queries with fixed lists. Each getter builds a
 * new container on every call and keeps no state. App and SDK entries are bound to their C++ type
 * through the templated helpers, while stock entries are named only by a string that the platform
 * resolves. The entitlements are parsed from a constant JSON text declared in the header.
 */
#include "app/ModuleRegistry.h"

#include "modules/legacy-store/VelnorLegacyStoreModule.h"
#include "modules/share/VelnorShareModule.h"
#include "modules/web-server/VelnorWebServerModule.h"
#include "ombrix-react-native-sdk/OmbrixAppDelegateSubscriber.h"
#include "ombrix-react-native-sdk/OmbrixReactNativeSDKModule.h"
#include "platform/foundation/Runtime.h"
#include "platform/modules/StockModules.h"

namespace velnor {
namespace {

using platform::stockModuleClass;
using platform::stockSubscriberClass;

// The framework's loader finds the registry by this runtime class name while the program image is
// loaded; the registration must come first, hence the priority.
__attribute__((init_priority(1000)))
const platform::RegisterClass<platform::ModulesProvider, ModuleRegistry>
    registerModuleRegistry(platform::kModulesProviderClassName);

} // namespace

// Entries bound with moduleClass<T> carry their type; stockModuleClass entries carry only a name.
// The vector is returned in exactly this order, so moving an entry changes where the framework
// sees it.
std::vector<platform::ModuleClass> ModuleRegistry::getModuleClasses() {
  return {
      stockModuleClass("DOMWebView"),
      platform::moduleClass<ombrix::OmbrixReactNativeSDKModule>("OmbrixReactNativeSDKModule"),
      platform::moduleClass<VelnorLegacyStoreModule>("VelnorLegacyStoreModule"),
      platform::moduleClass<VelnorShareModule>("VelnorShareModule"),
      platform::moduleClass<web::VelnorWebServerModule>("VelnorWebServerModule"),
      stockModuleClass("StreamingFetch"),
      stockModuleClass("ApplicationInfo"),
      stockModuleClass("Assets"),
      stockModuleClass("CameraView"),
      stockModuleClass("Clipboard"),
      stockModuleClass("AppConstants"),
      stockModuleClass("DeviceInfo"),
      stockModuleClass("FileSystem"),
      stockModuleClass("FileSystemLegacy"),
      stockModuleClass("FontLoader"),
      stockModuleClass("FontUtils"),
      stockModuleClass("GlassEffectView"),
      stockModuleClass("Haptics"),
      stockModuleClass("Image"),
      stockModuleClass("ImageManipulator"),
      stockModuleClass("KeepAwake"),
      stockModuleClass("Linking"),
      stockModuleClass("Localization"),
      stockModuleClass("Location"),
      stockModuleClass("LocationNext"),
      stockModuleClass("MediaLibrary"),
      stockModuleClass("MediaLibraryNext"),
      stockModuleClass("NotificationsBackgroundTask"),
      stockModuleClass("NotificationsBadge"),
      stockModuleClass("NotificationsCategories"),
      stockModuleClass("NotificationsEmitter"),
      stockModuleClass("NotificationsHandler"),
      stockModuleClass("NotificationsPermissions"),
      stockModuleClass("NotificationsPresentation"),
      stockModuleClass("NotificationsPushToken"),
      stockModuleClass("NotificationsScheduler"),
      stockModuleClass("NotificationsServerRegistration"),
      stockModuleClass("RouterUserActivity"),
      stockModuleClass("RouterLinkPreview"),
      stockModuleClass("RouterToolbar"),
      stockModuleClass("ScreenOrientation"),
      stockModuleClass("SQLite"),
      stockModuleClass("SystemUI"),
      stockModuleClass("Video"),
      stockModuleClass("WebBrowser"),
      stockModuleClass("DevLauncher"),
      stockModuleClass("DevMenu"),
      stockModuleClass("DevMenuPreferences"),
  };
}

// One SDK subscriber is bound by type and listed first; the rest are stock subscribers resolved by
// name.
std::vector<platform::AppDelegateSubscriberClass> ModuleRegistry::getAppDelegateSubscribers() {
  return {
      platform::subscriberClass<ombrix::OmbrixAppDelegateSubscriber>("OmbrixAppDelegateSubscriber"),
      stockSubscriberClass("FileSystemBackgroundSessionHandler"),
      stockSubscriberClass("LinkingAppDelegateSubscriber"),
      stockSubscriberClass("NotificationsAppDelegateSubscriber"),
      stockSubscriberClass("RouterUserActivitySubscriber"),
      stockSubscriberClass("ScreenOrientationAppDelegate"),
      stockSubscriberClass("DevLauncherAppDelegateSubscriber"),
  };
}

// Only stock handlers are listed, each named by its identifier string; the app adds no handler of
// its own.
std::vector<platform::ReactDelegateHandlerEntry> ModuleRegistry::getReactDelegateHandlers() {
  return {
      platform::stockReactDelegateHandler("stock-screen-orientation"),
      platform::stockReactDelegateHandler("stock-dev-launcher"),
  };
}

// The source text is a compile-time constant, so every call parses the same input and returns an
// equal result.
platform::AppCodeSignEntitlements ModuleRegistry::getAppCodeSignEntitlements() {
  return platform::AppCodeSignEntitlements::fromJSON(kEntitlementsJSON);
}

} // namespace velnor
