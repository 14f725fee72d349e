#pragma once

#include "platform/modules/ModulesProvider.h"

namespace velnor {

/// The app's composition list for the native-module framework: the module classes in the order
/// the framework registers them, the application-delegate subscribers, the host-delegate handlers
/// and the code-signing entitlements. Stateless; every call builds a fresh answer.
class ModuleRegistry : public platform::ModulesProvider {
public:
  std::vector<platform::ModuleClass> getModuleClasses() override;
  std::vector<platform::AppDelegateSubscriberClass> getAppDelegateSubscribers() override;
  std::vector<platform::ReactDelegateHandlerEntry> getReactDelegateHandlers() override;
  platform::AppCodeSignEntitlements getAppCodeSignEntitlements() override;

  /// The entitlements' JSON text.
  static constexpr const char* kEntitlementsJSON = R"({"appGroups":["group.im.velnor.dev"]})";
};

} // namespace velnor
