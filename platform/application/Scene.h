#pragma once

#include "application/Geometry.h"
#include "application/Screen.h"
#include "application/Window.h"

#include <memory>
#include <vector>

namespace platform {

enum class SceneActivationState { unattached, foregroundActive, foregroundInactive, background };

/// A connected scene. Only window scenes carry windows and a coordinate space.
class Scene {
public:
  virtual ~Scene() = default;
  SceneActivationState activationState = SceneActivationState::foregroundActive;
};

class WindowScene : public Scene {
public:
  /// The bounds of the scene's coordinate space, in points.
  Rect coordinateSpaceBounds{{0, 0}, {390, 844}};
  std::shared_ptr<Screen> screen = Screen::mainScreen();
  /// The scene's windows, in the scene's order.
  std::vector<std::shared_ptr<Window>> windows;
};

} // namespace platform
