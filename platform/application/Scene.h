#pragma once

#include "platform/application/Geometry.h"
#include "platform/application/Screen.h"
#include "platform/application/Window.h"

#include <memory>
#include <vector>

namespace platform {

/// How a window scene's windowing controls are drawn.
enum class WindowingControlStyle { automatic, minimal, unified };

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
  /// The style the scene's delegate asked for when the scene connected.
  WindowingControlStyle windowingControlStyle = WindowingControlStyle::automatic;
};

} // namespace platform
