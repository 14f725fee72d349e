#pragma once

#include "platform/application/Geometry.h"

#include <memory>

namespace platform {

/// A display of the simulated device.
struct Screen {
  /// The bounds of the screen's coordinate space, in points.
  Rect bounds{{0, 0}, {390, 844}};
  double scale = 3.0;

  /// The device's main screen.
  static std::shared_ptr<Screen> mainScreen();
};

} // namespace platform
