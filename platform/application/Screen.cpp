#include "platform/application/Screen.h"

namespace platform {

std::shared_ptr<Screen> Screen::mainScreen() {
  // Process-wide and never destroyed, so windows may outlive static destruction safely.
  static const auto* screen = new std::shared_ptr<Screen>(std::make_shared<Screen>());
  return *screen;
}

} // namespace platform
