/*
 * When a window scene connects, creates a window with the scene's bounds and screen and makes it
 * the application's key window. It then hands the window to the application delegate and starts
 * the JavaScript host through the delegate's factory.
 */
#include "platform/modules/SceneDelegateBase.h"

#include "platform/application/Application.h"
#include "platform/application/ApplicationDelegate.h"
#include "platform/modules/HostFactoryProvider.h"
#include "platform/modules/ReactNativeFactory.h"

namespace platform {

void SceneDelegateBase::sceneWillConnect(const std::shared_ptr<WindowScene>& scene,
                                         const std::optional<Dictionary>& connectionOptions) {
  auto& application = Application::shared();
  auto* provider = dynamic_cast<HostFactoryProvider*>(application.delegate());
  // An application delegate that is not a HostFactoryProvider gets no window at all.
  if (!provider)
    return;
  auto window = std::make_shared<Window>();
  window->windowScene = scene;
  window->screen = scene->screen;
  window->frame = scene->coordinateSpaceBounds;
  scene->windows.push_back(window);
  application.addWindow(window);
  application.setKeyWindow(window);
  // The provider receives the window before the host starts, and keeps it even when it has no
  // factory.
  provider->setProviderWindow(window);
  if (auto factory = provider->hostFactory())
    factory->startReactNative(provider->moduleName(), window, std::nullopt, connectionOptions);
}

} // namespace platform
