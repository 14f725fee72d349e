/*
 * Builds the registry of the simulated operating system's console commands and runs them. Each
 * command name maps to a handler that gets the request object and replies once, with ok and an
 * answer object; add wraps synchronous handlers so they reply as they return. The handlers defined
 * here check the whole request first and only then change the application or device, inside one
 * sync call on the main queue, so a malformed request changes nothing. "state" is handled apart: a
 * main-queue snapshot that each registered contributor then extends. The handler map and
 * contributor list share one mutex, released before anything they hold runs.
 */
#include "platform/host/DeviceCommands.h"

#include "platform/application/Application.h"
#include "platform/application/ApplicationMain.h"
#include "platform/application/Device.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/host/NotificationCommands.h"

#include <array>
#include <cmath>
#include <optional>

namespace platform {
namespace {

namespace json = boost::json;

// Accepts only an array of exactly four numbers, read as x, y, width, height. A null pointer,
// another shape or a non-number item gives absent. Example: [0, 20, 390, 800] gives origin (0, 20)
// and size 390 by 800.
std::optional<Rect> rectFrom(const json::value* value) {
  if (!value || !value->is_array() || value->as_array().size() != 4)
    return std::nullopt;
  std::array<double, 4> numbers{};
  for (std::size_t i = 0; i < 4; ++i) {
    const auto& item = value->as_array()[i];
    if (!item.is_number())
      return std::nullopt;
    numbers[i] = item.to_number<double>();
  }
  return Rect{{numbers[0], numbers[1]}, {numbers[2], numbers[3]}};
}

// Whole values within the magnitude bound become JSON integers, so whole coordinates print as
// integers. Fractional or larger values stay doubles: 3.0 becomes 3, while 2.5 stays 2.5.
json::value number(double value) {
  if (std::trunc(value) == value && std::fabs(value) <= 9007199254740992.0)
    return static_cast<std::int64_t>(value);
  return value;
}

json::array rectTo(const Rect& rect) {
  return json::array{number(rect.origin.x), number(rect.origin.y), number(rect.size.width),
                     number(rect.size.height)};
}

// Names must match exactly, case included; anything else is absent, so the caller can report it.
std::optional<SceneActivationState> activationNamed(std::string_view name) {
  if (name == "foregroundActive")
    return SceneActivationState::foregroundActive;
  if (name == "foregroundInactive")
    return SceneActivationState::foregroundInactive;
  if (name == "background")
    return SceneActivationState::background;
  if (name == "unattached")
    return SceneActivationState::unattached;
  return std::nullopt;
}

const char* activationName(SceneActivationState state) {
  switch (state) {
  case SceneActivationState::foregroundActive:
    return "foregroundActive";
  case SceneActivationState::foregroundInactive:
    return "foregroundInactive";
  case SceneActivationState::background:
    return "background";
  case SceneActivationState::unattached:
    return "unattached";
  }
  // Reached only for a value outside the four enumerators, which then reads as unattached.
  return "unattached";
}

/// Reads an optional rectangle member; false with a message when it is present but malformed.
bool readRect(const json::object& object, const char* key, Rect& into, json::object& answer) {
  const auto* member = object.if_contains(key);
  // An absent member leaves into untouched and succeeds; only a present but malformed one fails.
  if (!member)
    return true;
  auto rect = rectFrom(member);
  if (!rect) {
    answer["message"] = std::string("\"") + key + "\" must be [x, y, width, height] in numbers";
    return false;
  }
  into = *rect;
  return true;
}

// Pairs a newly made window with the request's "key" flag, which decides the application's key
// window rather than setting a window property.
struct WindowEntry {
  std::shared_ptr<Window> window;
  bool key = false;
};

bool readWindow(const json::value& value, WindowEntry& entry, json::object& answer) {
  if (!value.is_object()) {
    answer["message"] = "a window must be an object";
    return false;
  }
  const auto& object = value.as_object();
  entry.window = std::make_shared<Window>();
  // A "hidden" or "key" that is not a boolean is ignored rather than rejected, keeping the
  // default.
  if (const auto* hidden = object.if_contains("hidden"); hidden && hidden->is_bool())
    entry.window->hidden = hidden->as_bool();
  if (const auto* key = object.if_contains("key"); key && key->is_bool())
    entry.key = key->as_bool();
  if (!readRect(object, "frame", entry.window->frame, answer))
    return false;
  // Starts from the bounds of the screen the new window already holds. A "screen" member gives the
  // window a new Screen instead of writing into that one.
  Rect screenBounds = entry.window->screen->bounds;
  if (object.contains("screen")) {
    if (!readRect(object, "screen", screenBounds, answer))
      return false;
    entry.window->screen = std::make_shared<Screen>();
    entry.window->screen->bounds = screenBounds;
  }
  return true;
}

/// Replaces the device's scenes and windows:
/// {"scenes": [{"activation", "bounds", "screen", "windows": [..]}], "windows": [..]}
/// where a window is {"hidden", "key", "frame", "screen"} and rectangles are [x, y, w, h].
/// Windows of scenes also join the application's window list, after the scene-less ones.
bool setWindows(const json::object& request, json::object& answer) {
  // Everything is collected into local lists first, and the application is touched only after the
  // whole request parsed, so any error returns with the device unchanged.
  std::vector<std::shared_ptr<Scene>> scenes;
  std::vector<std::shared_ptr<Window>> windows;
  // When several windows say key, the last one read wins, and scene windows are read after loose
  // ones. With no key flag, null is passed to setKeyWindow.
  std::shared_ptr<Window> keyWindow;
  if (const auto* loose = request.if_contains("windows")) {
    if (!loose->is_array()) {
      answer["message"] = "\"windows\" must be an array";
      return false;
    }
    for (const auto& item : loose->as_array()) {
      WindowEntry entry;
      if (!readWindow(item, entry, answer))
        return false;
      if (entry.key)
        keyWindow = entry.window;
      windows.push_back(entry.window);
    }
  }
  if (const auto* list = request.if_contains("scenes")) {
    if (!list->is_array()) {
      answer["message"] = "\"scenes\" must be an array";
      return false;
    }
    for (const auto& item : list->as_array()) {
      if (!item.is_object()) {
        answer["message"] = "a scene must be an object";
        return false;
      }
      const auto& object = item.as_object();
      // "window": false makes a plain Scene; none of the scene's other members are read.
      if (const auto* kind = object.if_contains("window");
          kind && kind->is_bool() && !kind->as_bool()) {
        scenes.push_back(std::make_shared<Scene>());
        continue;
      }
      auto scene = std::make_shared<WindowScene>();
      // Without "activation" the scene keeps the WindowScene's own default state.
      if (const auto* activation = object.if_contains("activation")) {
        auto state =
            activation->is_string() ? activationNamed(activation->as_string()) : std::nullopt;
        if (!state) {
          answer["message"] = "\"activation\" must be foregroundActive, foregroundInactive, "
                              "background or unattached";
          return false;
        }
        scene->activationState = *state;
      }
      if (!readRect(object, "bounds", scene->coordinateSpaceBounds, answer))
        return false;
      // The scene gets a new Screen only when "screen" is given; otherwise scene->screen keeps
      // what WindowScene made.
      if (object.contains("screen")) {
        scene->screen = std::make_shared<Screen>();
        if (!readRect(object, "screen", scene->screen->bounds, answer))
          return false;
      }
      if (const auto* sceneWindows = object.if_contains("windows")) {
        if (!sceneWindows->is_array()) {
          answer["message"] = "a scene's \"windows\" must be an array";
          return false;
        }
        for (const auto& windowValue : sceneWindows->as_array()) {
          WindowEntry entry;
          if (!readWindow(windowValue, entry, answer))
            return false;
          entry.window->windowScene = scene;
          // A scene window without its own "screen" shares the scene's screen object, so both
          // report the same bounds.
          if (!windowValue.as_object().contains("screen"))
            entry.window->screen = scene->screen;
          if (entry.key)
            keyWindow = entry.window;
          scene->windows.push_back(entry.window);
          // Added to both lists: the scene holds it, and the application lists it after every
          // loose window.
          windows.push_back(entry.window);
        }
      }
      scenes.push_back(scene);
    }
  }
  // Blocks until the main queue has run it. Disconnecting and removing first makes this a full
  // replacement, not a merge.
  DispatchQueue::main().sync([&] {
    auto& application = Application::shared();
    application.disconnectAllScenes();
    application.removeAllWindows();
    for (auto& scene : scenes)
      application.connectScene(scene);
    for (auto& window : windows)
      application.addWindow(window);
    application.setKeyWindow(keyWindow);
  });
  // Example: one loose window plus one scene with two windows answers scenes 1 and windows 3.
  answer["scenes"] = scenes.size();
  answer["windows"] = windows.size();
  return true;
}

// Its only caller runs it inside a main-queue sync, so the application is read on the main queue.
json::object stateSnapshot() {
  json::object state;
  auto& application = Application::shared();
  state["badge"] = application.applicationIconBadgeNumber();
  state["shakeToEdit"] = application.applicationSupportsShakeToEdit();
  json::array scenes;
  for (const auto& scene : application.connectedScenes()) {
    json::object entry;
    entry["activation"] = activationName(scene->activationState);
    // Plain scenes report only their activation; bounds, window count and style come from
    // WindowScene.
    if (auto windowScene = std::dynamic_pointer_cast<WindowScene>(scene)) {
      entry["bounds"] = rectTo(windowScene->coordinateSpaceBounds);
      entry["windows"] = windowScene->windows.size();
      // Any style other than minimal or unified reads as automatic.
      entry["windowingControlStyle"] =
          windowScene->windowingControlStyle == WindowingControlStyle::minimal   ? "minimal"
          : windowScene->windowingControlStyle == WindowingControlStyle::unified ? "unified"
                                                                                 : "automatic";
    }
    scenes.push_back(std::move(entry));
  }
  state["scenes"] = std::move(scenes);
  state["windows"] = application.windows().size();
  auto& device = Device::current();
  state["systemVersion"] = device.systemVersion();
  state["model"] = device.model();
  return state;
}

} // namespace

DeviceCommands& DeviceCommands::shared() {
  // Never deleted; the constructor registers the built-in commands on first use.
  static auto* commands = new DeviceCommands();
  return *commands;
}

DeviceCommands::DeviceCommands() {
  add("lifecycle", [](const json::object& request, json::object& answer) {
    // A missing, non-text or unknown "event" fails before anything is delivered; a known one is
    // delivered synchronously on the main queue.
    const auto* event = request.if_contains("event");
    auto lifecycle = event && event->is_string()
                         ? lifecycleEventNamed(std::string(event->as_string()))
                         : std::nullopt;
    if (!lifecycle) {
      answer["message"] = "\"event\" must be didBecomeActive, willResignActive, "
                          "didEnterBackground, willEnterForeground or willTerminate";
      return false;
    }
    DispatchQueue::main().sync([&] { deliverLifecycleEvent(*lifecycle); });
    return true;
  });
  add("device", [](const json::object& request, json::object& answer) {
    auto& device = Device::current();
    // Both keys are checked before either is set, so a bad "model" also leaves a valid
    // "systemVersion" in the same request unapplied.
    for (const char* key : {"systemVersion", "model"}) {
      const auto* value = request.if_contains(key);
      if (value && !value->is_string()) {
        answer["message"] = std::string("\"") + key + "\" must be a text";
        return false;
      }
    }
    if (const auto* version = request.if_contains("systemVersion"))
      device.setSystemVersion(std::string(version->as_string()));
    if (const auto* model = request.if_contains("model"))
      device.setModel(std::string(model->as_string()));
    // The answer always carries the current values, so a request with neither key just reads them.
    answer["systemVersion"] = device.systemVersion();
    answer["model"] = device.model();
    return true;
  });
  add("windows", setWindows);
  // The notification commands and their state contributor register into this same object through
  // the public add methods.
  addNotificationCommands(*this);
}

void DeviceCommands::add(const std::string& command, Handler handler) {
  // A handler that answers at once replies as soon as it returns.
  addAsync(command,
           [handler = std::move(handler)](const json::object& request, const Reply& reply) {
             // Each call starts from an empty answer, and the handler's return decides ok; reply
             // gets whatever members it set, "message" included on failure.
             json::object answer;
             bool ok = handler(request, answer);
             reply(ok, std::move(answer));
           });
}

void DeviceCommands::addAsync(const std::string& command, AsyncHandler handler) {
  std::lock_guard lock(mutex_);
  // Replaces any earlier handler of the same name.
  handlers_[command] = std::move(handler);
}

void DeviceCommands::addStateContributor(std::function<void(json::object&)> contributor) {
  std::lock_guard lock(mutex_);
  stateContributors_.push_back(std::move(contributor));
}

void DeviceCommands::run(const std::string& command, const json::object& request, Reply reply) {
  // "state" is matched before the map, so a handler added under that name never runs.
  if (command == "state") {
    std::vector<std::function<void(json::object&)>> contributors;
    {
      std::lock_guard lock(mutex_);
      // Contributors are copied and the lock is released before they run, so a contributor may
      // register another without deadlocking.
      contributors = stateContributors_;
    }
    json::object state;
    DispatchQueue::main().sync([&] { state = stateSnapshot(); });
    // Contributors run on the calling thread, after the snapshot, in the order they were added.
    for (const auto& contributor : contributors)
      contributor(state);
    reply(true, std::move(state));
    return;
  }
  AsyncHandler handler;
  {
    std::lock_guard lock(mutex_);
    if (auto it = handlers_.find(command); it != handlers_.end())
      handler = it->second;
  }
  if (!handler) {
    // Example: "os": "reboot" with no such handler answers ok false with the message unknown os
    // command "reboot".
    reply(false, json::object{{"message", "unknown os command \"" + command + "\""}});
    return;
  }
  handler(request, std::move(reply));
}

} // namespace platform
