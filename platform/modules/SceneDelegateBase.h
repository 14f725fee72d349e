#pragma once

#include "platform/application/SceneDelegate.h"

namespace platform {

/// The framework's scene-delegate base: when the window scene connects it creates the window,
/// hands it to the application delegate (a host-factory provider) and starts the JavaScript host
/// through the provider's factory with the provider's module name and no initial properties.
class SceneDelegateBase : public WindowSceneDelegate {
public:
  void sceneWillConnect(const std::shared_ptr<WindowScene>& scene,
                        const std::optional<Dictionary>& connectionOptions) override;
};

} // namespace platform
