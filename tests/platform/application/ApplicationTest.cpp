// The application stand-in: lifecycle notices, the device's identity and figures, window state.
#include "platform/application/Application.h"

#include "platform/application/ApplicationDelegate.h"
#include "platform/application/ApplicationMain.h"
#include "platform/application/Device.h"
#include "platform/application/NotificationCenter.h"
#include "platform/application/SceneDelegate.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Sandbox.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

using namespace platform;
namespace fs = std::filesystem;

TEST(NotificationCenterTest, ObserversRunInOrderAndCanBeRemoved) {
  NotificationCenter center;
  std::vector<int> calls;
  // The token for the first observer is kept so that only that one can be removed later.
  auto first = center.addObserver("n", [&] { calls.push_back(1); });
  center.addObserver("n", [&] { calls.push_back(2); });
  center.addObserver("other", [&] { calls.push_back(3); });
  // Observers of "n" run in the order they were added, and the "other" observer is never called,
  // so the calls are 1, 2 and then only 2 after the removal.
  center.post("n");
  center.removeObserver(first);
  center.post("n");
  EXPECT_EQ(calls, (std::vector<int>{1, 2, 2}));
}

TEST(NotificationCenterTest, AnObserverMayRemoveItselfWhileCalled) {
  NotificationCenter center;
  int calls = 0;
  // The token is declared before the closure, which captures it by reference and so sees the value
  // that addObserver returns.
  NotificationCenter::Token token = 0;
  token = center.addObserver("n", [&] {
    ++calls;
    center.removeObserver(token);
  });
  center.post("n");
  // The observer removed itself during the first post, so this post finds no observer and calls
  // stays at 1.
  center.post("n");
  EXPECT_EQ(calls, 1);
}

// Appends each delegate call it receives to a log that the test's notice observer also writes to,
// so the two can be put in order.
class RecordingDelegate : public ApplicationDelegate {
public:
  void applicationDidBecomeActive(Application&) override { log.push_back("delegate.active"); }
  void applicationWillTerminate(Application&) override { log.push_back("delegate.terminate"); }
  std::vector<std::string> log;
};

TEST(LifecycleTest, DelegateFirstThenTheNotice) {
  RecordingDelegate delegate;
  Application::shared().setDelegate(&delegate);
  auto token = NotificationCenter::defaultCenter().addObserver(
      kApplicationDidBecomeActive, [&] { delegate.log.push_back("notice.active"); });
  postLifecycleEvent(LifecycleEvent::didBecomeActive);
  // drain runs whatever the event left on the main loop before the order is checked.
  MainLoop::drain();
  EXPECT_EQ(delegate.log, (std::vector<std::string>{"delegate.active", "notice.active"}));
  // The shared center and application are restored so that later tests see neither this observer
  // nor this delegate.
  NotificationCenter::defaultCenter().removeObserver(token);
  Application::shared().setDelegate(nullptr);
  // lifecycleEventNamed matches exact names and gives no event for an unknown name.
  EXPECT_EQ(lifecycleEventNamed("willTerminate"), LifecycleEvent::willTerminate);
  EXPECT_EQ(lifecycleEventNamed("sleep"), std::nullopt);
}

TEST(DeviceTest, VendorIdentifierSurvivesARelaunchButNotANewDevice) {
  // A new root each run: the device's data stores are kept per root for the process.
  static int runs = 0;
  // The process id together with the static counter gives a directory that no earlier run in this
  // process has used.
  auto root = fs::temp_directory_path() /
              ("velnor-device-" + std::to_string(::getpid()) + "-" + std::to_string(++runs));
  fs::remove_all(root);
  Sandbox::setDataRoot(root / "a");
  auto first = Device::current().identifierForVendor();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 36U);
  // A second call returns the identifier already stored for this root.
  EXPECT_EQ(Device::current().identifierForVendor(), first);
  // The identifier is kept in a property list under the data root's Library/Device folder.
  EXPECT_TRUE(fs::exists(root / "a" / "Library" / "Device" / "identity.plist"));

  // Another data root acts as another device with its own identifier, and switching back reads the
  // stored one again.
  Sandbox::setDataRoot(root / "b");
  EXPECT_NE(Device::current().identifierForVendor(), first);
  Sandbox::setDataRoot(root / "a");
  EXPECT_EQ(Device::current().identifierForVendor(), first);
  fs::remove_all(root);
}

TEST(DeviceTest, SimulatedAndRealFigures) {
  auto& device = Device::current();
  // The reset drops any model or version an earlier test simulated, so the default model "iPhone"
  // shows.
  device.resetForTesting();
  EXPECT_EQ(device.model(), "iPhone");
  device.setModel("iPad");
  device.setSystemVersion("18.0");
  EXPECT_EQ(device.model(), "iPad");
  EXPECT_EQ(device.systemVersion(), "18.0");
  device.resetForTesting();

  // machine, physicalMemory and residentSize read the real host, so only loose bounds are checked:
  // more than 64 MiB of memory, and a resident size above zero and below that.
  std::string machine;
  ASSERT_TRUE(Device::machine(machine));
  EXPECT_FALSE(machine.empty());
  EXPECT_GT(Device::physicalMemory(), 64ULL << 20);
  auto resident = Device::residentSize();
  ASSERT_TRUE(resident);
  EXPECT_GT(*resident, 0U);
  EXPECT_LT(*resident, Device::physicalMemory());
}

TEST(DeviceTest, SystemVersionComparesItsLeadingNumbers) {
  struct Case {
    const char* version;
    int major;
    int minor;
    bool atLeast;
  };
  // Only the leading numbers count. "17.10" has minor 10 and so beats 17.9, a missing minor counts
  // as 0 so "17" meets 17.0, and text that is not a number fails, so "17.x" meets 17.0 but not
  // 17.1.
  const std::vector<Case> cases = {
      {"17.5", 17, 0, true},    {"17.0", 17, 0, true},  {"17", 17, 0, true},
      {"16.7.2", 17, 0, false}, {"18.0", 17, 5, true},  {"17.4.1", 17, 5, false},
      {"17.10", 17, 9, true},   {"9.3", 17, 0, false},  {"", 17, 0, false},
      {"x.y", 17, 0, false},    {"17.x", 17, 1, false}, {"17.x", 17, 0, true},
  };
  auto& device = Device::current();
  for (const auto& c : cases) {
    device.setSystemVersion(c.version);
    EXPECT_EQ(device.systemVersionAtLeast(c.major, c.minor), c.atLeast)
        << c.version << " >= " << c.major << "." << c.minor;
  }
  device.resetForTesting();
  EXPECT_TRUE(device.systemVersionAtLeast(17)) << "the simulated device starts at 17.5";
}

TEST(ApplicationTest, KeyWindowAndReset) {
  auto& application = Application::shared();
  application.resetForTesting();
  auto window = std::make_shared<Window>();
  application.addWindow(window);
  // Adding the same window a second time keeps a single entry.
  application.addWindow(window);
  application.setKeyWindow(window);
  EXPECT_EQ(application.windows().size(), 1U);
  EXPECT_TRUE(window->isKeyWindow());
  application.setApplicationSupportsShakeToEdit(false);
  application.setApplicationIconBadgeNumber(3);
  // The reset clears the key window, sets shake-to-edit back to true and the badge number back to
  // 0.
  application.resetForTesting();
  EXPECT_FALSE(window->isKeyWindow());
  EXPECT_TRUE(application.applicationSupportsShakeToEdit());
  EXPECT_EQ(application.applicationIconBadgeNumber(), 0);
}

TEST(ApplicationTest, WindowsKeepTheirOrderAndAppearOnce) {
  auto& application = Application::shared();
  application.resetForTesting();
  auto first = std::make_shared<Window>();
  auto second = std::make_shared<Window>();
  // Repeated adds keep a window at its first position, so the order stays first, second.
  for (const auto& window : {first, second, first, second})
    application.addWindow(window);
  EXPECT_EQ(application.windows(), (std::vector<std::shared_ptr<Window>>{first, second}));
  application.removeAllWindows();
  // Once the list is emptied, windows can be added again, and they take the new order of adding.
  application.addWindow(second);
  application.addWindow(first);
  EXPECT_EQ(application.windows(), (std::vector<std::shared_ptr<Window>>{second, first}))
      << "a removed window can come back";
  application.resetForTesting();
}

// Answers minimal for every scene and records each window scene it is asked about, in order.
class StyleDelegate : public WindowSceneDelegate {
public:
  std::optional<WindowingControlStyle>
  preferredWindowingControlStyle(const std::shared_ptr<WindowScene>& scene) override {
    asked.push_back(scene);
    return WindowingControlStyle::minimal;
  }
  std::vector<std::shared_ptr<WindowScene>> asked;
};

TEST(ApplicationTest, EveryConnectedWindowSceneGetsTheSceneDelegatesStyle) {
  auto& application = Application::shared();
  application.resetForTesting();
  auto plain = std::make_shared<WindowScene>();
  // A scene connected while no scene delegate is set keeps its automatic style.
  application.connectScene(plain);
  EXPECT_EQ(plain->windowingControlStyle, WindowingControlStyle::automatic)
      << "no delegate, no say";

  auto delegate = std::make_shared<StyleDelegate>();
  application.setSceneDelegate(delegate);
  auto first = std::make_shared<WindowScene>();
  auto second = std::make_shared<WindowScene>();
  application.connectScene(first);
  // A plain Scene is connected between the two but is never asked, because it is not a window
  // scene.
  application.connectScene(std::make_shared<Scene>());
  application.connectScene(second);
  EXPECT_EQ(first->windowingControlStyle, WindowingControlStyle::minimal);
  EXPECT_EQ(second->windowingControlStyle, WindowingControlStyle::minimal);
  EXPECT_EQ(delegate->asked, (std::vector<std::shared_ptr<WindowScene>>{first, second}))
      << "only window scenes are asked, each once";
  // All four connected scenes are kept, including the one from before the delegate and the plain
  // Scene.
  EXPECT_EQ(application.connectedScenes().size(), 4U);
  application.resetForTesting();
  // The reset also drops the scene delegate.
  EXPECT_EQ(application.sceneDelegate(), nullptr);
}

TEST(GeometryTest, StandardizedMovesTheOriginToTheMinimumCorner) {
  // Width -4 and height -6 move the origin to 10-4=6 and 20-6=14, and the size becomes 4 by 6.
  Rect r{{10, 20}, {-4, -6}};
  auto s = r.standardized();
  EXPECT_EQ(s.origin.x, 6);
  EXPECT_EQ(s.origin.y, 14);
  EXPECT_EQ(s.size.width, 4);
  EXPECT_EQ(s.size.height, 6);
}

} // namespace
