#pragma once

#include "platform/modules/SceneDelegateBase.h"

namespace velnor {

/// The window scene's delegate; the app's scene configuration names it by its runtime class name.
class SceneDelegate : public platform::SceneDelegateBase {
public:
  static constexpr const char* kClassName = "SceneDelegate";

  /// Every scene gets the minimal windowing controls; the scene itself is not inspected.
  std::optional<platform::WindowingControlStyle>
  preferredWindowingControlStyle(const std::shared_ptr<platform::WindowScene>& scene) override;
};

} // namespace velnor
