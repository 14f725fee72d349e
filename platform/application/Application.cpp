#include "platform/application/Application.h"

#include "platform/application/ApplicationDelegate.h"
#include "platform/application/DeviceState.h"
#include "platform/application/PushTokenService.h"
#include "platform/application/SceneDelegate.h"
#include "platform/dispatch/DispatchQueue.h"

namespace platform {
namespace {

constexpr const char* kBadgeKey = "applicationIconBadgeNumber";

} // namespace

Application& Application::shared() {
  // Allocated once and never deleted, so the object stays valid even for code that still reaches
  // it during static destruction.
  static auto* application = new Application();
  return *application;
}

std::vector<std::shared_ptr<Scene>> Application::connectedScenes() const {
  std::lock_guard lock(mutex_);
  // Returns a copy, so the caller can walk the list after the lock is released while others
  // connect scenes.
  return scenes_;
}

void Application::connectScene(std::shared_ptr<Scene> scene) {
  // The delegate is asked outside the lock: it may look at the application itself.
  if (auto windowScene = std::dynamic_pointer_cast<WindowScene>(scene))
    if (auto delegate = sceneDelegate())
      if (auto style = delegate->preferredWindowingControlStyle(windowScene))
        windowScene->windowingControlStyle = *style;
  std::lock_guard lock(mutex_);
  scenes_.push_back(std::move(scene));
}

void Application::disconnectAllScenes() {
  std::lock_guard lock(mutex_);
  scenes_.clear();
}

std::vector<std::shared_ptr<Window>> Application::windows() const {
  std::lock_guard lock(mutex_);
  return windows_;
}

void Application::addWindow(std::shared_ptr<Window> window) {
  std::lock_guard lock(mutex_);
  // The set holds raw pointers for a constant-time membership test. insert reports false for a
  // window already present, so a second add leaves the list unchanged and its order intact.
  if (windowSet_.insert(window.get()).second)
    windows_.push_back(std::move(window));
}

void Application::removeAllWindows() {
  std::lock_guard lock(mutex_);
  windows_.clear();
  windowSet_.clear();
  // The key window is held weakly, so it is cleared here explicitly along with the list.
  keyWindow_.reset();
}

std::shared_ptr<Window> Application::keyWindow() const {
  std::lock_guard lock(mutex_);
  // Gives null once the window has been destroyed, even if nothing cleared the key window.
  return keyWindow_.lock();
}

void Application::setKeyWindow(std::shared_ptr<Window> window) {
  std::lock_guard lock(mutex_);
  keyWindow_ = window;
}

bool Application::applicationSupportsShakeToEdit() const {
  std::lock_guard lock(mutex_);
  return shakeToEdit_;
}

void Application::setApplicationSupportsShakeToEdit(bool enabled) {
  std::lock_guard lock(mutex_);
  shakeToEdit_ = enabled;
}

std::int64_t Application::applicationIconBadgeNumber() const {
  // A value kept by the device wins; badge_ is only read when the device has none.
  if (auto kept = DeviceState::integer(kBadgeKey))
    return *kept;
  std::lock_guard lock(badgeMutex_);
  return badge_;
}

void Application::setApplicationIconBadgeNumber(std::int64_t number) {
  // The device keeps it once its state is open; only a process without that holds it here.
  if (DeviceState::setInteger(kBadgeKey, number))
    return;
  std::lock_guard lock(badgeMutex_);
  badge_ = number;
}

void Application::registerForRemoteNotifications() {
  // The outcome and the delegate are both read when the block runs on the main queue, not when
  // registration is called.
  DispatchQueue::main().async([this] {
    auto outcome = PushTokenService::shared().outcome();
    auto* delegate = this->delegate();
    // With no delegate set, the outcome is dropped.
    if (!delegate)
      return;
    // The outcome holds either Data or Error, so anything that is not a token is handled as an
    // error.
    if (const auto* token = std::get_if<Data>(&outcome))
      delegate->didRegisterForRemoteNotifications(*this, *token);
    else
      delegate->didFailToRegisterForRemoteNotifications(*this, std::get<Error>(outcome));
  });
}

ApplicationDelegate* Application::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_;
}

void Application::setDelegate(ApplicationDelegate* delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = delegate;
}

std::shared_ptr<WindowSceneDelegate> Application::sceneDelegate() const {
  std::lock_guard lock(mutex_);
  return sceneDelegate_;
}

void Application::setSceneDelegate(std::shared_ptr<WindowSceneDelegate> delegate) {
  std::lock_guard lock(mutex_);
  sceneDelegate_ = std::move(delegate);
}

void Application::resetForTesting() {
  {
    std::lock_guard lock(mutex_);
    scenes_.clear();
    windows_.clear();
    windowSet_.clear();
    keyWindow_.reset();
    sceneDelegate_.reset();
    shakeToEdit_ = true;
  }
  // Runs after mutex_ is released and goes through the setter, so a device that keeps the badge is
  // reset too. The application delegate is left as it is.
  setApplicationIconBadgeNumber(0);
}

bool Window::isKeyWindow() const {
  // Compares identity with the current key window, so this is false when there is no key window or
  // it has been destroyed.
  return Application::shared().keyWindow().get() == this;
}

} // namespace platform
