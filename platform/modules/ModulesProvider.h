#pragma once

#include "platform/modules/AppDelegateSubscriber.h"
#include "platform/modules/Module.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

/// A handler of the framework's host delegate, contributed by a package.
class ReactDelegateHandler {
public:
  virtual ~ReactDelegateHandler() = default;
};

/// A host-delegate handler entry: the package identifier and how to make the handler.
struct ReactDelegateHandlerEntry {
  std::string packageName;
  std::function<std::shared_ptr<ReactDelegateHandler>()> create;
};

/// An application-delegate subscriber entry: its class name and how to make it.
struct AppDelegateSubscriberClass {
  std::string typeName;
  std::function<std::shared_ptr<AppDelegateSubscriber>()> create;
};

template <class S> AppDelegateSubscriberClass subscriberClass(std::string typeName) {
  return AppDelegateSubscriberClass{std::move(typeName), [] { return std::make_shared<S>(); }};
}

/// The app's code-signing entitlements as the framework reads them.
struct AppCodeSignEntitlements {
  std::vector<std::string> appGroups;

  /// Parses the entitlements' JSON text ({"appGroups": [..]}); unknown members are ignored and a
  /// malformed text gives no entitlements.
  static AppCodeSignEntitlements fromJSON(std::string_view json);
};

/// The registry base: the app's generated registry derives from it and registers itself under
/// the runtime class name `kModulesProviderClassName`.
class ModulesProvider {
public:
  virtual ~ModulesProvider() = default;
  virtual std::vector<ModuleClass> getModuleClasses() { return {}; }
  virtual std::vector<AppDelegateSubscriberClass> getAppDelegateSubscribers() { return {}; }
  virtual std::vector<ReactDelegateHandlerEntry> getReactDelegateHandlers() { return {}; }
  virtual AppCodeSignEntitlements getAppCodeSignEntitlements() { return {}; }
};

/// The runtime class name under which the loader looks for the app's registry.
inline constexpr const char* kModulesProviderClassName = "ModulesProvider";

/// The framework's loader. While the program image is loaded (before `main`) it finds the registry
/// by its runtime class name and registers the framework's own application-delegate subscriber,
/// then the registry's subscribers in order, then its host-delegate handlers.
class ModulesLoader {
public:
  /// Runs the loader once; later calls do nothing. Called automatically at load time.
  static void load();
  /// The registry found at load time, or nullptr when the program has none.
  static std::shared_ptr<ModulesProvider> provider();
  /// The host-delegate handlers registered at load time, as (package, handler).
  static std::vector<std::pair<std::string, std::shared_ptr<ReactDelegateHandler>>> handlers();
};

/// The framework's own application-delegate subscriber (it has nothing to do on this platform).
class FrameworkAppDelegateSubscriber : public AppDelegateSubscriber {};

} // namespace platform
