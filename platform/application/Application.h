#pragma once

#include "platform/application/Scene.h"
#include "platform/application/Window.h"
#include "platform/foundation/Value.h"

#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

namespace platform {

class ApplicationDelegate;
class WindowSceneDelegate;

/// The application object of the simulated device. Its windows, scenes and settings belong to the
/// main thread; the accessors are guarded so tests and the console may drive them from elsewhere.
class Application {
public:
  static Application& shared();

  /// The connected scenes, an unordered set on the platform; here in connection order.
  std::vector<std::shared_ptr<Scene>> connectedScenes() const;
  /// Connects a scene. A window scene is first handed to the scene delegate (when there is one),
  /// which chooses its windowing-control style.
  void connectScene(std::shared_ptr<Scene> scene);
  void disconnectAllScenes();

  /// The application's window list, front-to-back order being the list's order.
  std::vector<std::shared_ptr<Window>> windows() const;
  /// Adds a window at the end of the list; a window already in it stays where it is. Constant
  /// time, so installing N windows costs time in proportion to N.
  void addWindow(std::shared_ptr<Window> window);
  void removeAllWindows();
  std::shared_ptr<Window> keyWindow() const;
  void setKeyWindow(std::shared_ptr<Window> window);

  bool applicationSupportsShakeToEdit() const;
  void setApplicationSupportsShakeToEdit(bool enabled);

  /// The number on the application's icon, which the device keeps across launches (see
  /// `DeviceState`). From system version 17 on, the notification centre's badge count sets it;
  /// the setter still works there.
  std::int64_t applicationIconBadgeNumber() const;
  void setApplicationIconBadgeNumber(std::int64_t number);

  /// Registers with the push service: the outcome (the push-token service's token or error)
  /// reaches the delegate later on the main queue, through its did-register or did-fail callback.
  void registerForRemoteNotifications();

  ApplicationDelegate* delegate() const;
  void setDelegate(ApplicationDelegate* delegate);

  /// The delegate of the app's window scenes, made from the package's scene configuration.
  std::shared_ptr<WindowSceneDelegate> sceneDelegate() const;
  void setSceneDelegate(std::shared_ptr<WindowSceneDelegate> delegate);

  /// Back to a fresh device: no scenes, no windows, no scene delegate, shake-to-edit on, badge 0
  /// (also in the device's data while it keeps it) (tests).
  void resetForTesting();

private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Scene>> scenes_;
  std::vector<std::shared_ptr<Window>> windows_;
  std::unordered_set<const Window*> windowSet_; // the members of windows_, for addWindow
  std::weak_ptr<Window> keyWindow_;
  bool shakeToEdit_ = true;
  /// Held across a badge change and its writing, so the device keeps the last number set.
  mutable std::mutex badgeMutex_;
  std::int64_t badge_ = 0; // while the device keeps no state (`DeviceState`)
  ApplicationDelegate* delegate_ = nullptr;
  std::shared_ptr<WindowSceneDelegate> sceneDelegate_;
};

} // namespace platform
