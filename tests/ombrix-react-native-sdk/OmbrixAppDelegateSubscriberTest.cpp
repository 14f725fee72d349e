// The application-delegate subscriber hands the push callbacks to the manager unchanged and
// answers every remote notification's completion once, at once, with new data.
#include "ombrix-react-native-sdk/OmbrixAppDelegateSubscriber.h"

#include "platform/application/Application.h"
#include "tests/ombrix-react-native-sdk/MockOmbrixManager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ombrix::OmbrixAppDelegateSubscriber;
using ombrix::testing::MockOmbrixManager;
using platform::BackgroundFetchResult;
using platform::Dictionary;
using ::testing::StrictMock;

// StrictMock fails any manager call that no expectation covers. subscriber_ is declared after
// manager_, so it is built with a reference to an already-constructed mock.
class OmbrixAppDelegateSubscriberTest : public ::testing::Test {
protected:
  StrictMock<MockOmbrixManager> manager_;
  OmbrixAppDelegateSubscriber subscriber_{manager_};
  platform::Application& application_ = platform::Application::shared();
};

TEST_F(OmbrixAppDelegateSubscriberTest, PassesTheTokenBytesUnchanged) {
  // The token includes a zero byte first and the lowest and highest byte values, so the bytes must
  // reach the manager exactly as given.
  const platform::Data token{{0x00, 0x0f, 0xab, 0xff}};
  EXPECT_CALL(manager_, didRegisterForRemoteNotifications(token));
  subscriber_.didRegisterForRemoteNotifications(application_, token);
}

TEST_F(OmbrixAppDelegateSubscriberTest, PassesTheRegistrationErrorUnchanged) {
  const platform::Error error{"NSCocoaErrorDomain", 3010, "remote notifications unavailable",
                              Dictionary{{"reason", "simulated"}}};
  // The matcher compares the whole error; the action also checks that userInfo arrived with the
  // same entries.
  EXPECT_CALL(manager_, didFailToRegisterForRemoteNotifications(error))
      .WillOnce([&](const platform::Error& given) { EXPECT_EQ(given.userInfo, error.userInfo); });
  subscriber_.didFailToRegisterForRemoteNotifications(application_, error);
}

TEST_F(OmbrixAppDelegateSubscriberTest, ANotificationIsHandledOnceThenCompletedWithNewData) {
  // Runs once with a nested payload and once with an empty dictionary.
  for (const auto& userInfo :
       {Dictionary{{"aps", Dictionary{{"alert", "Hi"}}}, {"k", "v"}}, Dictionary{}}) {
    // Records the order of the two steps: the manager handles the notification, then the
    // completion runs with newData, both before didReceiveRemoteNotification returns.
    std::vector<std::string> order;
    EXPECT_CALL(manager_, handleNotification(userInfo)).WillOnce([&](const Dictionary&) {
      order.emplace_back("handled");
      return true;
    });
    subscriber_.didReceiveRemoteNotification(application_, userInfo,
                                             [&](BackgroundFetchResult result) {
                                               EXPECT_EQ(result, BackgroundFetchResult::newData);
                                               order.emplace_back("completed");
                                             });
    EXPECT_EQ(order, (std::vector<std::string>{"handled", "completed"}));
    ::testing::Mock::VerifyAndClearExpectations(&manager_);
  }
}

} // namespace
