/*
 * Builds a host start request from the caller's arguments, the delegate's bundle URL and the
 * registry's module classes. It stores a copy of the request and hands the request to the
 * JavaScript host. The host is created on first use through the runtime class registry.
 */
#include "platform/modules/ReactNativeFactory.h"

#include "platform/foundation/Runtime.h"
#include "platform/modules/ModulesProvider.h"

namespace platform {

ReactNativeFactory::ReactNativeFactory(std::shared_ptr<ReactNativeDelegateBase> delegate)
    : delegate_(std::move(delegate)) {}

void ReactNativeFactory::startReactNative(const std::string& moduleName,
                                          const std::shared_ptr<Window>& window,
                                          const std::optional<Dictionary>& initialProperties,
                                          const std::optional<Dictionary>& launchOptions) {
  HostStartRequest request;
  request.moduleName = moduleName;
  request.window = window;
  request.initialProperties = initialProperties;
  request.launchOptions = launchOptions;
  if (delegate_)
    request.bundleURL = delegate_->sourceURL(Bridge{});
  if (auto provider = ModulesLoader::provider())
    request.moduleClasses = provider->getModuleClasses();
  // Copied before the request is moved into the host, so lastStart keeps it even when no host
  // class is registered.
  lastStart_ = request;
  // A failed lookup leaves host_ null and is tried again on the next start.
  if (!host_)
    host_ = ClassRegistry<JavaScriptHost>::create("JavaScriptHost");
  if (host_)
    host_->start(std::move(request));
}

} // namespace platform
