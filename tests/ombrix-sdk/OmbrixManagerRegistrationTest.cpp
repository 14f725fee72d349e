// The push manager's registrations with the push service: the platform's token after a token
// request, the retry at the next activation, tokens from elsewhere, device-information updates
// and the daily check. First with a scripted HTTPS client (every order and error exactly), then
// end to end against the fake push service and the fake gateway.
#include "ombrix-sdk/OmbrixManager.h"
#include "ombrix-sdk/OmbrixNetworking.h"
#include "ombrix-sdk/OmbrixStorage.h"
#include "platform/application/NotificationCenter.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/DispatchClock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Value.h"
#include "tests/ombrix-sdk/OmbrixManagerTesting.h"
#include "tests/support/FakeGateway.h"
#include "tests/support/FakePushService.h"

#include <gtest/gtest.h>

namespace ombrix {
namespace {

using platform::DispatchQueue;
using platform::MainLoop;
using testing::ManagerEnvironment;
using testing::sampleTokenText;

// A marker value that expectNoAppKeyLogged searches for in every log line.
constexpr const char* kAppKey = "app-key-9e2d-never-logged";

class RegistrationTest : public ::testing::Test {
protected:
  // The environment uses the scripted HTTPS client by default; EndToEndTest passes false to use
  // the real client instead.
  explicit RegistrationTest(bool scripted = true) : env_(scripted) {}

  testing::TestManager& manager() { return *env_.manager; }
  testing::Journal& journal() { return env_.journal; }
  // Only the scripted tests answer through this.
  testing::ScriptedNetworking& net() { return *env_.manager->scripted(); }

  void configure(const std::string& baseURL = "https://push.example.test/api/v1") {
    manager().configure("app-1", kAppKey, baseURL);
  }

  /// Answers the oldest registration on the main queue, as the HTTPS client does.
  void answerRegistration(OmbrixResult<std::int64_t> result) {
    // The answer is posted to the main queue and then drained, so the manager's handling runs on
    // the main thread and the journal entries end with " main".
    DispatchQueue::main().async([this, result] { net().answerRegistration(result); });
    MainLoop::drain();
  }
  void answerUpdate(OmbrixResult<OmbrixVoid> result) {
    DispatchQueue::main().async([this, result] { net().answerUpdate(result); });
    MainLoop::drain();
  }

  /// Runs a token request until its registration has been sent.
  void requestUntilRegistrationSent() {
    manager().registerForPushNotifications(testing::journalCompletion(journal()));
    // The main queue is served until the registration has gone out, and the drain runs whatever
    // else was posted by then.
    testing::serveMainQueueUntil([&] { return journal().count("net.register ") == 1; });
    MainLoop::drain();
  }

  /// Entries from `prefix`'s first appearance on.
  std::vector<std::string> from(const std::string& prefix) const {
    // The entries and the index are read separately. A negative index means the prefix never
    // appeared, which gives an empty list.
    auto all = env_.journal.entries();
    const auto index = env_.journal.indexOf(prefix);
    if (index < 0)
      return {};
    return {all.begin() + index, all.end()};
  }

  void expectNoAppKeyLogged() const {
    // Log lines hold both the messages and their arguments, so the key would show here if it were
    // logged.
    for (const auto& line : env_.journal.logLines())
      EXPECT_EQ(line.find(kAppKey), std::string::npos) << line;
  }

  ManagerEnvironment env_;
};

TEST_F(RegistrationTest, SuccessStoresConnectsCompletesAndThenTellsTheDelegate) {
  platform::DispatchClock::useManualTime();
  configure();
  requestUntilRegistrationSent();
  EXPECT_EQ(journal().matching("net.register"),
            (std::vector<std::string>{"net.register " + sampleTokenText()}));

  answerRegistration(42);

  // The order is pinned: the success log, then the connect log, then the completion with the
  // token, and only then the delegate, all on the main thread.
  EXPECT_EQ(from("INFO 设备注册成功"),
            (std::vector<std::string>{
                "INFO 设备注册成功，设备ID: 42",
                "INFO 准备连接 WebSocket Gateway - https://push.example.test/api/v1",
                "completion token=" + sampleTokenText() + " main",
                "delegate.register " + sampleTokenText() + " main"}));
  EXPECT_EQ(manager().getDeviceToken(), sampleTokenText());
  EXPECT_EQ(manager().getDeviceId(), "42");
  EXPECT_EQ(env_.manager->connectionsMade(), 1U);
  EXPECT_NE(manager().wsConnection(), nullptr);
  // beginTokenRequest returning true shows that the finished request no longer blocks a new one.
  EXPECT_TRUE(manager().beginTokenRequest(true, nullptr));
  expectNoAppKeyLogged();
}

struct FailureCase {
  OmbrixError::Code code;
  // Whether the manager keeps the platform token as pending, to retry it at the next activation.
  bool keptForRetry;
};

class RegistrationFailureTest : public RegistrationTest,
                                public ::testing::WithParamInterface<FailureCase> {};

TEST_P(RegistrationFailureTest, CompletesWithTheErrorThenTellsTheDelegate) {
  configure();
  requestUntilRegistrationSent();

  answerRegistration(OmbrixError(GetParam().code));

  const auto code = std::to_string(GetParam().code);
  EXPECT_EQ(from("ERROR "), (std::vector<std::string>{"ERROR 设备注册失败: OmbrixError",
                                                      "completion error=" + code + " main",
                                                      "delegate.fail " + code + " main"}));
  // The token is kept for retry only after unauthorized, networkConnectionFailed or serverError;
  // for the other codes it is dropped.
  EXPECT_EQ(manager().pendingDeviceToken(),
            GetParam().keptForRetry ? std::optional(sampleTokenText()) : std::nullopt);
  EXPECT_EQ(manager().getDeviceToken(), std::nullopt);
  // After a failure no gateway connection is made.
  EXPECT_EQ(env_.manager->connectionsMade(), 0U);
}

INSTANTIATE_TEST_SUITE_P(Errors, RegistrationFailureTest,
                         ::testing::Values(FailureCase{OmbrixError::unauthorized, true},
                                           FailureCase{OmbrixError::networkConnectionFailed, true},
                                           FailureCase{OmbrixError::serverError, true},
                                           FailureCase{OmbrixError::decodingFailed, false},
                                           FailureCase{OmbrixError::timeout, false},
                                           FailureCase{OmbrixError::httpRequestFailed, false},
                                           FailureCase{OmbrixError::invalidURL, false}),
                         [](const auto& info) { return std::to_string(info.param.code); });

TEST_F(RegistrationTest, PendingTokenIsRetriedAtTheNextActivationAndConnectsOnlyOnSuccess) {
  platform::DispatchClock::useManualTime();
  configure();
  requestUntilRegistrationSent();
  answerRegistration(OmbrixError(OmbrixError::unauthorized));
  // Clearing the journal leaves only what the activation causes.
  journal().clear();

  env_.lifecycle.post(platform::kApplicationDidBecomeActive);

  // The pending token is cleared as soon as the retry starts, before any answer arrives.
  EXPECT_EQ(manager().pendingDeviceToken(), std::nullopt);
  EXPECT_EQ(journal().matching("INFO "),
            (std::vector<std::string>{"INFO 应用变为活跃状态",
                                      "INFO 检测到未完成的设备注册，尝试重新注册"}));
  EXPECT_EQ(journal().matching("net.register"),
            (std::vector<std::string>{"net.register " + sampleTokenText()}));
  EXPECT_EQ(env_.manager->connectionsMade(), 0U);

  answerRegistration(7);
  EXPECT_EQ(env_.manager->connectionsMade(), 1U);
  EXPECT_EQ(manager().getDeviceId(), "7");
  // No completion, because the original request already completed with the error; only the
  // delegate hears about the success.
  EXPECT_EQ(journal().count("completion"), 0U);
  EXPECT_EQ(journal().count("delegate.register " + sampleTokenText()), 1U);
}

TEST_F(RegistrationTest, UnrequestedTokenOfAConfiguredClientIsRegistered) {
  platform::DispatchClock::useManualTime();
  configure();
  // A token the platform delivered with no request running is still registered, because the client
  // is configured.
  manager().didRegisterForRemoteNotifications(testing::sampleToken());
  answerRegistration(5);
  EXPECT_EQ(manager().getDeviceId(), "5");
  EXPECT_EQ(env_.manager->connectionsMade(), 1U);
  EXPECT_EQ(journal().count("delegate.register"), 1U);
  // Nothing asked for a completion, so none runs.
  EXPECT_EQ(journal().count("completion"), 0U);
}

TEST_F(RegistrationTest, ARegistrationResultFinishesTheRequestThatIsRunning) {
  configure();
  manager().didRegisterForRemoteNotifications(testing::sampleToken());
  // A request starts while the unrequested token's registration is under way.
  ASSERT_TRUE(manager().beginTokenRequest(true, testing::journalCompletion(journal())));
  answerRegistration(OmbrixError(OmbrixError::forbidden));
  // That registration's forbidden answer completes the running request with 1403.
  EXPECT_EQ(journal().count("completion error=1403"), 1U);
  EXPECT_TRUE(manager().beginTokenRequest(true, nullptr));
}

// Tokens from elsewhere.

struct VendorCase {
  // The vendor passed to registerDevice; when it is absent, the log names apns.
  std::optional<std::string> vendor;
  std::string logged;
};

class ExternalTokenTest : public RegistrationTest,
                          public ::testing::WithParamInterface<VendorCase> {};

TEST_P(ExternalTokenTest, SuccessTellsTheDelegateBeforeCompletingWithTheDeviceId) {
  platform::DispatchClock::useManualTime();
  configure();
  journal().clear();
  manager().registerDevice("fcm-token", GetParam().vendor, testing::journalCompletion(journal()));
  // Only the registration is sent at once; nothing is logged before the answer.
  EXPECT_EQ(journal().entries(), (std::vector<std::string>{"net.register fcm-token"}));

  answerRegistration(42);

  // Unlike the platform's token, the delegate hears before the completion, and the completion
  // carries the device id 42 in place of the token.
  EXPECT_EQ(from("INFO 外部"),
            (std::vector<std::string>{
                "INFO 外部 token 注册成功，vendor=" + GetParam().logged + ", deviceId=42",
                "INFO 准备连接 WebSocket Gateway - https://push.example.test/api/v1",
                "delegate.register fcm-token main", "completion token=42 main"}));
  EXPECT_EQ(manager().getDeviceToken(), "fcm-token");
  EXPECT_EQ(manager().getDeviceId(), "42");
  EXPECT_EQ(env_.manager->connectionsMade(), 1U);
}

INSTANTIATE_TEST_SUITE_P(Vendors, ExternalTokenTest,
                         ::testing::Values(VendorCase{std::nullopt, "apns"},
                                           VendorCase{"fcm", "fcm"}),
                         [](const auto& info) { return info.param.logged; });

TEST_F(RegistrationTest, ExternalTokenFailureTellsTheDelegateFirstAndKeepsNothing) {
  configure();
  journal().clear();
  manager().registerDevice("fcm-token", "fcm", testing::journalCompletion(journal()));
  answerRegistration(OmbrixError(OmbrixError::unauthorized));

  // On failure the delegate again comes before the completion, and neither a pending nor a stored
  // token is kept.
  EXPECT_EQ(
      journal().entries(),
      (std::vector<std::string>{"net.register fcm-token", "ERROR 外部 token 注册失败: OmbrixError",
                                "delegate.fail 1401 main", "completion error=1401 main"}));
  EXPECT_EQ(manager().pendingDeviceToken(), std::nullopt);
  EXPECT_EQ(manager().getDeviceToken(), std::nullopt);
}

TEST_F(RegistrationTest, ExternalTokenWithoutConfigurationFailsAtOnce) {
  // Without configuration; this first call's outcome is not checked.
  manager().registerDevice("t", std::nullopt, testing::journalCompletion(journal()));
  manager().configureForTokenAcquisition();
  journal().clear();
  manager().registerDevice("t", std::nullopt, testing::journalCompletion(journal()));
  // Token-acquisition mode alone is not enough: the call fails at once with 1000, and the
  // completion runs off the main thread.
  EXPECT_EQ(journal().entries(), (std::vector<std::string>{"completion error=1000 other"}));
}

TEST_F(RegistrationTest, ExternalTokenTakesNoPartInTheTokenRequest) {
  configure();
  // The running request's completion is tagged "request" so it can be counted apart.
  ASSERT_TRUE(manager().beginTokenRequest(true, testing::journalCompletion(journal(), "request")));
  manager().registerDevice("fcm-token", "fcm", testing::journalCompletion(journal()));
  answerRegistration(3);
  EXPECT_EQ(journal().count("request"), 0U);
  // The external registration neither completes the request nor ends it, so a new request is still
  // refused.
  EXPECT_FALSE(manager().beginTokenRequest(true, nullptr));
}

// Device information.

TEST_F(RegistrationTest, DeviceUpdateNeedsConfigurationAndToken) {
  // The first call, made before configuration, is not checked; clearing after configure also
  // removes the daily check's output.
  manager().updateDeviceInfo();
  configure();
  journal().clear();
  manager().updateDeviceInfo();
  // Configured but with no token, the call only logs a warning and sends nothing.
  EXPECT_EQ(journal().entries(),
            (std::vector<std::string>{"WARNING 无法更新设备信息：配置或设备token缺失"}));
}

TEST_F(RegistrationTest, DeviceUpdateInTokenAcquisitionModeDoesNothing) {
  manager().storage()->saveDeviceToken("feed");
  manager().configureForTokenAcquisition();
  journal().clear();
  manager().updateDeviceInfo();
  // In token-acquisition mode the call logs nothing at all.
  EXPECT_EQ(journal().entries(), std::vector<std::string>{});
}

TEST_F(RegistrationTest, DeviceUpdateSuccessAndFailure) {
  manager().storage()->saveDeviceToken("feed");
  // The token is saved first, so configure's daily check finds no earlier update and sends one,
  // which answerUpdate then answers.
  configure();
  answerUpdate(OmbrixVoid{});
  EXPECT_EQ(from("INFO 设备信息更新成功"),
            (std::vector<std::string>{"INFO 设备信息更新成功", "delegate.update"}));
  EXPECT_TRUE(manager().storage()->getLastDeviceUpdateTime().has_value());
  // A successful update records its time but gives no device id.
  EXPECT_EQ(manager().getDeviceId(), std::nullopt);

  journal().clear();
  manager().updateDeviceInfo();
  answerUpdate(OmbrixError(OmbrixError::serverError));
  // An explicit update sends the stored token; the failure is logged and reaches the delegate with
  // 1500 on the main thread.
  EXPECT_EQ(journal().entries(),
            (std::vector<std::string>{"net.update feed", "ERROR 设备信息更新失败: OmbrixError",
                                      "delegate.fail 1500 main"}));
}

struct DailyCheckCase {
  std::string name;
  // Hours before now at which the last update is recorded; nullopt records no update.
  std::optional<double> hoursAgo;
  bool updates;
};

class DailyCheckTest : public RegistrationTest,
                       public ::testing::WithParamInterface<DailyCheckCase> {};

TEST_P(DailyCheckTest, ConfigurationUpdatesOnceADay) {
  manager().storage()->saveDeviceToken("feed");
  // The stored time is now minus the given hours in seconds, so 23 h is 82800 s earlier.
  if (GetParam().hoursAgo)
    platform::UserDefaults::standard().set(OmbrixStorage::Keys::lastDeviceUpdate,
                                           platform::Date::now().secondsSince1970 -
                                               *GetParam().hoursAgo * 3600.0);
  // configure runs the daily check.
  configure();
  if (GetParam().updates)
    EXPECT_EQ(journal().matching("INFO 检测到需要更新设备信息，开始自动更新").size(), 1U);
  else
    EXPECT_EQ(journal().count("DEBUG 设备信息更新间隔未到，跳过更新"), 1U);
  EXPECT_EQ(journal().count("net.update feed"), GetParam().updates ? 1U : 0U);
}

// The interval is 24 h: 23 h is skipped, while 24.01 h, 36 s past the interval, updates, as do 48
// h and no update at all.
INSTANTIATE_TEST_SUITE_P(Ages, DailyCheckTest,
                         ::testing::Values(DailyCheckCase{"NeverUpdated", std::nullopt, true},
                                           DailyCheckCase{"TwentyThreeHoursAgo", 23.0, false},
                                           DailyCheckCase{"TwentyFourHoursAgo", 24.01, true},
                                           DailyCheckCase{"TwoDaysAgo", 48.0, true}),
                         [](const auto& info) { return info.param.name; });

TEST_F(RegistrationTest, DailyCheckWithoutAToken) {
  configure();
  // Configured with no stored token, the check logs that it is skipping.
  EXPECT_EQ(journal().count("DEBUG 没有设备token，跳过自动更新"), 1U);
}

TEST_F(RegistrationTest, DailyCheckInTokenAcquisitionModeDoesNothing) {
  manager().storage()->saveDeviceToken("feed");
  manager().configureForTokenAcquisition();
  journal().clear();
  // The check is called directly, because configureForTokenAcquisition does not log it.
  env_.manager->checkAndUpdateDeviceInfoIfNeeded();
  EXPECT_EQ(journal().entries(), std::vector<std::string>{});
}

// End to end: the real HTTPS client against the fake push service, and the fake gateway.

using velnor::testing::FakeGateway;
using velnor::testing::FakePushService;
using velnor::testing::Reply;

// The reply's id is 42, which the end-to-end tests expect as the device id.
const std::string kDeviceReply =
    R"({"code":0,"message":"ok","data":{"id":42,"app_id":3,"token":"t","platform":"ios",)"
    R"("channel":"apns","status":1,"created_at":"2026-01-01","updated_at":"2026-01-02"}})";

class EndToEndTest : public RegistrationTest {
protected:
  // The derived members are built before the constructor body runs, so gateway_'s URL is ready
  // here.
  EndToEndTest() : RegistrationTest(false) { env_.manager->setGatewayBaseURL(gateway_.baseURL()); }

  FakePushService service_;
  FakeGateway gateway_;
};

TEST_F(EndToEndTest, RegisterThenTheGatewayOpens) {
  service_.enqueue(Reply::json(200, kDeviceReply));
  configure(service_.baseURL());

  manager().registerForPushNotifications(testing::journalCompletion(journal()));
  testing::serveMainQueueUntil([&] { return journal().count("delegate.register") == 1; });

  const auto requests = service_.requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].method, "POST");
  // One POST to the app's devices path, with the platform token in the body.
  EXPECT_EQ(requests[0].target, "/api/v1/apps/app-1/devices");
  EXPECT_NE(requests[0].body.find(sampleTokenText()), std::string::npos);
  // The completion comes before the delegate, as with the scripted client.
  EXPECT_LT(journal().indexOf("completion token=" + sampleTokenText() + " main"),
            journal().indexOf("delegate.register"));
  EXPECT_EQ(manager().getDeviceId(), "42");

  gateway_.waitForOpen(0);
  // The gateway connection carries the token in its target.
  EXPECT_NE(gateway_.target(0).find("token=" + sampleTokenText()), std::string::npos);
  testing::serveMainQueueUntil([&] { return journal().count("delegate.gatewayOpen") == 1; });
  EXPECT_EQ(journal().count("INFO WebSocket 连接已建立"), 1U);

  // Resigning closes the socket with "going away".
  env_.lifecycle.post(platform::kApplicationWillResignActive);
  // Resigning closes the socket with code 1001.
  EXPECT_EQ(gateway_.waitForEnd(0), 1001);
  expectNoAppKeyLogged();
}

TEST_F(EndToEndTest, RejectedRegistrationIsRetriedAtActivation) {
  // The first registration is answered 401 and the retry gets the success reply.
  service_.enqueue(Reply::json(401, "{}"));
  service_.enqueue(Reply::json(200, kDeviceReply));
  configure(service_.baseURL());

  manager().registerForPushNotifications(testing::journalCompletion(journal()));
  testing::serveMainQueueUntil([&] { return journal().count("delegate.fail") == 1; });
  EXPECT_EQ(journal().count("completion error=1401 main"), 1U);
  // The 401 keeps the token pending, matching the unauthorized case above.
  EXPECT_EQ(manager().pendingDeviceToken(), sampleTokenText());

  env_.lifecycle.post(platform::kApplicationDidBecomeActive);
  testing::serveMainQueueUntil([&] { return journal().count("delegate.register") == 1; });
  // The activation sent the second request, and its success stores the token and opens the
  // gateway.
  EXPECT_EQ(service_.requests().size(), 2U);
  EXPECT_EQ(manager().getDeviceToken(), sampleTokenText());
  gateway_.waitForOpen(0);
  expectNoAppKeyLogged();
}

TEST_F(EndToEndTest, GatewayCloseReachesTheDelegate) {
  configure(service_.baseURL());
  // The token is saved after configure, so the connection is started by hand in place of a
  // registration.
  manager().storage()->saveDeviceToken("feed");
  manager().connectWebSocket();
  gateway_.waitForOpen(0);
  gateway_.close(0, 4001, "kicked");
  testing::serveMainQueueUntil([&] { return journal().count("delegate.gatewayClose") == 1; });
  EXPECT_EQ(journal().count("INFO WebSocket 连接关闭 code=4001 reason=kicked"), 1U);
  // The delegate receives both the close code and the reason the gateway sent.
  EXPECT_EQ(journal().count("delegate.gatewayClose 4001 'kicked'"), 1U);
}

} // namespace
} // namespace ombrix
