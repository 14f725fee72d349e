#pragma once

#include "platform/application/Geometry.h"
#include "platform/application/Screen.h"

#include <memory>

namespace platform {

class WindowScene;

/// A window of the simulated device. Its bounds are in its own coordinate space; its frame, in
/// its screen's space, places it.
struct Window {
  bool hidden = false;
  /// The window's frame in its screen's coordinate space.
  Rect frame{{0, 0}, {390, 844}};
  std::shared_ptr<Screen> screen = Screen::mainScreen();
  std::weak_ptr<WindowScene> windowScene;

  /// The window's bounds (origin zero, the frame's size).
  Rect bounds() const { return Rect{{0, 0}, frame.size}; }
  /// `rect` of the window's own space converted into its screen's coordinate space.
  Rect convertToScreen(const Rect& rect) const {
    return Rect{{rect.origin.x + frame.origin.x, rect.origin.y + frame.origin.y}, rect.size};
  }
  /// True when this window is the application's key window.
  bool isKeyWindow() const;
};

} // namespace platform
