/*
 * Registers SceneDelegate under kClassName during static initialization and answers minimal
 * windowing controls for any scene.
 */
#include "app/SceneDelegate.h"

#include "platform/foundation/Runtime.h"

namespace velnor {
namespace {

const platform::RegisterClass<platform::WindowSceneDelegate, SceneDelegate>
    registerSceneDelegate(SceneDelegate::kClassName);

} // namespace

std::optional<platform::WindowingControlStyle>
SceneDelegate::preferredWindowingControlStyle(const std::shared_ptr<platform::WindowScene>&) {
  return platform::WindowingControlStyle::minimal;
}

} // namespace velnor
