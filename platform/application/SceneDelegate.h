#pragma once

#include "platform/application/Scene.h"
#include "platform/foundation/Value.h"

#include <memory>
#include <optional>

namespace platform {

/// The window scene delegate protocol.
class WindowSceneDelegate {
public:
  virtual ~WindowSceneDelegate() = default;
  /// The scene is connecting; `connectionOptions` carries the launch options of the scene.
  virtual void sceneWillConnect(const std::shared_ptr<WindowScene>& scene,
                                const std::optional<Dictionary>& connectionOptions) {
    (void)scene;
    (void)connectionOptions;
  }
  /// The windowing-control style the scene should use; absent when the delegate has no say.
  virtual std::optional<WindowingControlStyle>
  preferredWindowingControlStyle(const std::shared_ptr<WindowScene>& scene) {
    (void)scene;
    return std::nullopt;
  }
};

} // namespace platform
