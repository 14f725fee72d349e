// What the device keeps across launches: the icon badge number and the user's notification
// setting, written to the device's data as they change and read back at start-up; a damaged or
// foreign file gives the defaults.
#include "platform/application/DeviceState.h"

#include "platform/application/Application.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/foundation/Sandbox.h"
#include "platform/notifications/UserNotificationCenter.h"
#include "tests/platform/dispatch/TestSupport.h"

#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <ostream>
#include <unistd.h>

namespace {

using namespace platform;
using platform::testing::await;
namespace fs = std::filesystem;

class DeviceStateTest : public ::testing::Test {
protected:
  void SetUp() override {
    fs::remove_all(root_);
    Sandbox::setDataRoot(root_);
    DeviceState::open();
  }
  void TearDown() override {
    forgetEverything();
    fs::remove_all(root_);
  }

  /// What the process holds in memory goes, as when the app ends: nothing kept is written.
  static void forgetEverything() {
    DeviceState::resetForTesting();
    Application::shared().resetForTesting();
    UserNotificationCenter::current().resetForTesting();
    UserDefaults::resetForTesting();
  }
  /// The app ends and starts again on the same data.
  static void relaunch() {
    forgetEverything();
    DeviceState::open();
  }

  static std::int64_t badge() { return Application::shared().applicationIconBadgeNumber(); }
  static AuthorizationStatus status() {
    return UserNotificationCenter::current().authorizationStatus();
  }
  /// Asks the simulated user, who answers `answer`; waits for the answer.
  static void prompt(AuthorizationAnswer answer) {
    auto& center = UserNotificationCenter::current();
    center.setAuthorizationAnswer(answer);
    std::promise<void> done;
    auto future = done.get_future();
    center.requestAuthorization(AuthorizationOptions(AuthorizationOptions::badge),
                                [&](bool, auto) { done.set_value(); });
    await(future);
  }

  fs::path stateFile() const { return root_ / "Library" / "Device" / "state.plist"; }

  // A root of its own per test run: the device's data stores are kept per root for the process.
  static inline int runs_ = 0;
  const fs::path root_ =
      fs::temp_directory_path() /
      ("velnor-device-state-" + std::to_string(::getpid()) + "-" + std::to_string(++runs_));
};

TEST_F(DeviceStateTest, TheBadgeAndTheUsersAnswerSurviveARelaunch) {
  Application::shared().setApplicationIconBadgeNumber(9);
  prompt(AuthorizationAnswer::deny);
  ASSERT_EQ(status(), AuthorizationStatus::denied);

  relaunch();
  EXPECT_EQ(badge(), 9);
  EXPECT_EQ(status(), AuthorizationStatus::denied);
  EXPECT_EQ(UserNotificationCenter::current().authorizationAnswer(), AuthorizationAnswer::grant)
      << "the answer to future prompts is the simulation's, not the device's";
  EXPECT_EQ(fs::status(stateFile()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(stateFile().parent_path()).permissions(), fs::perms::owner_all);

  // The last change is what the next launch finds.
  Application::shared().setApplicationIconBadgeNumber(0);
  UserNotificationCenter::current().setAuthorizationStatus(AuthorizationStatus::provisional);
  relaunch();
  EXPECT_EQ(badge(), 0);
  EXPECT_EQ(status(), AuthorizationStatus::provisional);
}

TEST_F(DeviceStateTest, NothingIsKeptBeforeTheStateIsOpenOrByACentreOfItsOwn) {
  UserNotificationCenter own;
  own.setAuthorizationStatus(AuthorizationStatus::denied);
  EXPECT_EQ(status(), AuthorizationStatus::notDetermined);
  EXPECT_FALSE(fs::exists(stateFile()));

  DeviceState::resetForTesting();
  Application::shared().setApplicationIconBadgeNumber(3);
  UserNotificationCenter::current().setAuthorizationStatus(AuthorizationStatus::authorized);
  EXPECT_EQ(badge(), 3) << "in memory";
  EXPECT_FALSE(fs::exists(stateFile()));
  relaunch();
  EXPECT_EQ(badge(), 0);
  EXPECT_EQ(status(), AuthorizationStatus::notDetermined);
}

struct StoredCase {
  const char* name;
  std::string contents; // of the state file a previous launch left
  std::int64_t badge;
  AuthorizationStatus status;
  friend void PrintTo(const StoredCase& c, std::ostream* out) { *out << c.name; }
};

std::string xmlPlist(const std::string& body) {
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">)" +
         body + "</plist>";
}

class StoredStateTest : public DeviceStateTest, public ::testing::WithParamInterface<StoredCase> {};

TEST_P(StoredStateTest, IsReadAtStartUpAndADamagedOneGivesTheDefaults) {
  const auto& param = GetParam();
  fs::create_directories(stateFile().parent_path());
  std::ofstream(stateFile(), std::ios::binary) << param.contents;

  relaunch();
  EXPECT_EQ(badge(), param.badge);
  EXPECT_EQ(status(), param.status);

  // Whatever was there, changes are kept again.
  Application::shared().setApplicationIconBadgeNumber(5);
  UserNotificationCenter::current().setAuthorizationStatus(AuthorizationStatus::denied);
  relaunch();
  EXPECT_EQ(badge(), 5);
  EXPECT_EQ(status(), AuthorizationStatus::denied);
}

INSTANTIATE_TEST_SUITE_P(
    Files, StoredStateTest,
    ::testing::Values(
        StoredCase{"kept", xmlPlist(R"(<dict>
<key>applicationIconBadgeNumber</key><integer>12</integer>
<key>notificationAuthorizationStatus</key><integer>1</integer>
</dict>)"),
                   12, AuthorizationStatus::denied},
        StoredCase{"empty", "", 0, AuthorizationStatus::notDetermined},
        StoredCase{"garbage", "not a property list", 0, AuthorizationStatus::notDetermined},
        StoredCase{"truncated", "bplist00\xd2\x01\x02", 0, AuthorizationStatus::notDetermined},
        StoredCase{"notADictionary", xmlPlist("<array><integer>12</integer></array>"), 0,
                   AuthorizationStatus::notDetermined},
        StoredCase{"otherKinds", xmlPlist(R"(<dict>
<key>applicationIconBadgeNumber</key><string>12</string>
<key>notificationAuthorizationStatus</key><true/>
</dict>)"),
                   0, AuthorizationStatus::notDetermined},
        StoredCase{"noSuchStatus", xmlPlist(R"(<dict>
<key>applicationIconBadgeNumber</key><real>2.5</real>
<key>notificationAuthorizationStatus</key><integer>9</integer>
</dict>)"),
                   0, AuthorizationStatus::notDetermined}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
