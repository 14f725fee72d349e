#include "app/AppDelegate.h"

#include "app/ReactNativeDelegate.h"
#include "platform/application/ApplicationMain.h"
#include "platform/foundation/Runtime.h"

namespace velnor {
namespace {

const platform::RegisterClass<platform::ApplicationDelegate, AppDelegate>
    registerAppDelegate(AppDelegate::kClassName);

/// The JavaScript host's generated list of its own native modules and components.
class ReactAppDependencyProvider : public platform::DependencyProvider {};

} // namespace

AppDelegate::AppDelegate() = default;

int AppDelegate::main(int argc, char** argv) {
  return platform::UIApplicationMain(argc, argv, std::nullopt, kClassName);
}

bool AppDelegate::application(platform::Application& application,
                              const std::optional<platform::Dictionary>& launchOptions) {
  auto delegate = std::make_shared<ReactNativeDelegate>();
  auto factory = std::make_shared<platform::ReactNativeFactory>(delegate);
  // The provider is given after the factory was made with the delegate.
  delegate->dependencyProvider = std::make_shared<ReactAppDependencyProvider>();
  reactNativeDelegate_ = delegate;
  reactNativeFactory_ = factory;
  return AppDelegateBase::application(application, launchOptions);
}

} // namespace velnor
