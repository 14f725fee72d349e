// Remote-notification registration: the simulated push-token service answers through the
// application delegate on the main queue, with the device's own token, a token or an error.
#include "platform/application/PushTokenService.h"

#include "platform/application/Application.h"
#include "platform/application/ApplicationDelegate.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Sandbox.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using namespace platform;
namespace fs = std::filesystem;

// Records each token or error it is given and checks that each arrives on the main queue.
class RegistrationDelegate : public ApplicationDelegate {
public:
  void didRegisterForRemoteNotifications(Application&, const Data& deviceToken) override {
    EXPECT_TRUE(DispatchQueue::main().isCurrent());
    tokens.push_back(deviceToken);
  }
  void didFailToRegisterForRemoteNotifications(Application&, const Error& error) override {
    EXPECT_TRUE(DispatchQueue::main().isCurrent());
    errors.push_back(error);
  }
  std::vector<Data> tokens;
  std::vector<Error> errors;
};

class PushTokenServiceTest : public ::testing::Test {
protected:
  // Each test starts with an empty device directory, the service in device-token mode, and this
  // delegate installed.
  void SetUp() override {
    fs::remove_all(root_);
    Sandbox::setDataRoot(root_ / "device");
    PushTokenService::shared().useDeviceToken();
    Application::shared().setDelegate(&delegate_);
  }
  void TearDown() override {
    // The drain runs first so that no answer a test left queued reaches the delegate after it is
    // detached; then the shared service goes back to device-token mode.
    MainLoop::drain();
    Application::shared().setDelegate(nullptr);
    PushTokenService::shared().useDeviceToken();
    fs::remove_all(root_);
  }
  /// Registers and lets the main queue run the answer.
  void registerOnce() {
    Application::shared().registerForRemoteNotifications();
    MainLoop::drain();
  }

  // A root of its own per test run: the device's data stores are kept per root for the process.
  static inline int runs_ = 0;
  // Each fixture instance bumps runs_, so every test gets its own directory under the temp path.
  const fs::path root_ =
      fs::temp_directory_path() /
      ("velnor-push-token-" + std::to_string(::getpid()) + "-" + std::to_string(++runs_));
  RegistrationDelegate delegate_;
};

TEST_F(PushTokenServiceTest, TheAnswerComesLaterOnTheMainQueue) {
  Application::shared().registerForRemoteNotifications();
  // registerForRemoteNotifications returns before the answer is delivered, and nothing arrives
  // until the main loop is drained.
  EXPECT_TRUE(delegate_.tokens.empty());
  MainLoop::drain();
  EXPECT_EQ(delegate_.tokens.size(), 1U);
}

TEST_F(PushTokenServiceTest, TheDevicesOwnTokenIsRandomAndKeptInTheDevicesData) {
  registerOnce();
  registerOnce();
  ASSERT_EQ(delegate_.tokens.size(), 2U);
  // The device token is 32 bytes, and a second registration gives the same bytes.
  EXPECT_EQ(delegate_.tokens[0].bytes.size(), 32U);
  EXPECT_EQ(delegate_.tokens[1], delegate_.tokens[0]);
  EXPECT_TRUE(fs::exists(root_ / "device" / "Library" / "Device" / "identity.plist"));

  // Another data root gets a different token; returning to the first root gives the first token
  // back from the stored identity file.
  Sandbox::setDataRoot(root_ / "other-device");
  auto other = PushTokenService::deviceToken();
  EXPECT_EQ(other.bytes.size(), 32U);
  EXPECT_NE(other, delegate_.tokens[0]);
  Sandbox::setDataRoot(root_ / "device");
  EXPECT_EQ(PushTokenService::deviceToken(), delegate_.tokens[0]);
  EXPECT_TRUE(delegate_.errors.empty());
}

TEST_F(PushTokenServiceTest, TheConsoleMaySetATokenOrAnErrorFromNowOn) {
  auto& service = PushTokenService::shared();
  // Each setting holds for every later registration until it is changed: one custom token, then
  // two errors, then the device token again, for two tokens and two errors in all.
  service.setToken(Data{{0x00, 0x0f, 0xff}});
  registerOnce();
  service.setError("no valid aps-environment entitlement string found for application");
  registerOnce();
  registerOnce();
  service.useDeviceToken();
  registerOnce();

  ASSERT_EQ(delegate_.tokens.size(), 2U);
  EXPECT_EQ(delegate_.tokens[0], (Data{{0x00, 0x0f, 0xff}}));
  EXPECT_EQ(delegate_.tokens[1], PushTokenService::deviceToken());
  ASSERT_EQ(delegate_.errors.size(), 2U);
  // An error set from text is reported in the Cocoa domain with code 3000, that text as the
  // description and no extra info.
  EXPECT_EQ(delegate_.errors[0],
            (Error{"NSCocoaErrorDomain",
                   3000,
                   "no valid aps-environment entitlement string found for application",
                   {}}));
}

TEST_F(PushTokenServiceTest, WithoutADelegateTheAnswerGoesNowhere) {
  Application::shared().setDelegate(nullptr);
  // With no delegate installed, registering and draining leave the detached recorder empty.
  registerOnce();
  EXPECT_TRUE(delegate_.tokens.empty());
  EXPECT_TRUE(delegate_.errors.empty());
}

} // namespace
