/*
 * Backs the VelnorLegacyStore JavaScript module. Cache reads turn the stored defaults dictionary
 * into JSON text and reject unless the result is valid UTF-8. The window calls are registered on
 * the main queue because they read the application's scenes and windows. The fullscreen answer
 * picks a window through currentWindow. It then compares either the window's scene bounds or the
 * window's own bounds, converted to screen coordinates, against the screen's bounds with covers.
 */
#include "modules/legacy-store/VelnorLegacyStoreModule.h"

#include "platform/application/Application.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/UTF8.h"

#include <cmath>
#include <string_view>

namespace velnor {
namespace {

using platform::Rect;
using platform::Window;

constexpr const char* kCachesKey = "storage_caches";
/// How far, in points, a window may be from its screen's edges and still fill it.
constexpr double kFullscreenTolerance = 0.5;

/// The window a foreground-active window scene shows: its first visible key window, else its
/// first visible window.
std::shared_ptr<Window> visibleWindowOf(const platform::WindowScene& scene) {
  // The first visible non-key window is kept as a fallback, so a visible key window found later in
  // the list still wins.
  std::shared_ptr<Window> firstVisible;
  for (const auto& window : scene.windows) {
    if (!window || window->hidden)
      continue;
    if (window->isKeyWindow())
      return window;
    if (!firstVisible)
      firstVisible = window;
  }
  return firstVisible;
}

/// The window the user is looking at: from the foreground-active window scenes first, then the
/// application's key window, then its window list from the end (visible windows first).
std::shared_ptr<Window> currentWindow(const platform::Application& application) {
  for (const auto& scene : application.connectedScenes()) {
    const auto windowScene = std::dynamic_pointer_cast<platform::WindowScene>(scene);
    if (!windowScene ||
        windowScene->activationState != platform::SceneActivationState::foregroundActive)
      continue;
    if (auto window = visibleWindowOf(*windowScene))
      return window;
  }
  if (auto window = application.keyWindow())
    return window;
  const auto windows = application.windows();
  for (auto it = windows.rbegin(); it != windows.rend(); ++it)
    if (*it && !(*it)->hidden)
      return *it;
  // Reached only when every window is null or hidden; the last one is returned anyway, and it may
  // be hidden or null.
  return windows.empty() ? nullptr : windows.back();
}

/// A difference that is not a number (from a NaN or infinite coordinate) is never within.
bool within(double a, double b) {
  // For example, a window at x = 0.4 against a screen at x = 0 is within; at x = 0.6 it is not.
  return std::abs(a - b) <= kFullscreenTolerance;
}

bool covers(Rect region, Rect screen) {
  // Standardizing turns a negative width or height into a positive one with a moved origin, so a
  // flipped rect compares like its plain form.
  region = region.standardized();
  screen = screen.standardized();
  return within(region.origin.x, screen.origin.x) && within(region.origin.y, screen.origin.y) &&
         within(region.size.width, screen.size.width) &&
         within(region.size.height, screen.size.height);
}

std::shared_ptr<platform::Screen> orMainScreen(std::shared_ptr<platform::Screen> screen) {
  return screen ? std::move(screen) : platform::Screen::mainScreen();
}

} // namespace

platform::Error VelnorLegacyStoreModule::cacheEncodingError() {
  return platform::Error{"VelnorLegacyStore", 1, "旧缓存无法转换为 UTF-8", {}};
}

platform::ModuleDefinition VelnorLegacyStoreModule::definition() {
  return platform::ModuleDefinition()
      .name("VelnorLegacyStore")
      .asyncFunction("readCaches",
                     [](const platform::Promise& promise) {
                       // A missing key reads as an empty dictionary, so the caller receives that
                       // dictionary's JSON rather than a rejection.
                       const auto caches = platform::UserDefaults::standard()
                                               .dictionary(kCachesKey)
                                               .value_or(platform::Dictionary{});
                       platform::Error error;
                       const auto json = platform::JSONSerialization::data(caches, &error);
                       if (!json) {
                         promise.reject(error);
                         return;
                       }
                       // The serialized bytes become a string but are resolved only after the
                       // UTF-8 check, so an invalid sequence rejects with cacheEncodingError
                       // instead.
                       std::string text(json->bytes.begin(), json->bytes.end());
                       if (!platform::isValidUTF8(text)) {
                         promise.reject(cacheEncodingError());
                         return;
                       }
                       promise.resolve(std::move(text));
                     })
      .asyncFunction("moveTaskToBack", [](const platform::Promise& promise) { promise.resolve(); })
      .asyncFunction(
          "setShakeToEditEnabled",
          [](bool enabled, const platform::Promise& promise) {
            platform::Application::shared().setApplicationSupportsShakeToEdit(enabled);
            promise.resolve();
          },
          platform::RunOn::mainQueue)
      .asyncFunction(
          "isFullscreen",
          [](const platform::Promise& promise) { promise.resolve(isCurrentWindowFullscreen()); },
          platform::RunOn::mainQueue);
}

bool VelnorLegacyStoreModule::isCurrentWindowFullscreen() {
  const auto window = currentWindow(platform::Application::shared());
  // Having no window at all counts as fullscreen.
  if (!window)
    return true;
  // A window in a scene is judged by the scene's coordinate space. The scene's screen is used, or
  // the main screen when the scene has none.
  if (const auto scene = window->windowScene.lock())
    return covers(scene->coordinateSpaceBounds, orMainScreen(scene->screen)->bounds);
  const auto screen = orMainScreen(window->screen);
  // Without a scene, the window's bounds are converted to screen coordinates before the
  // comparison.
  return covers(window->convertToScreen(window->bounds()), screen->bounds);
}

} // namespace velnor
