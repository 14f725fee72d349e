// The push manager without the network: configuration, the token request up to the platform's
// token, notifications, statistics, permission, badge, the gateway listener and the lifecycle.
#include "ombrix-sdk/OmbrixManager.h"

#include "ombrix-sdk/OmbrixNetworking.h"
#include "ombrix-sdk/OmbrixNotificationProxy.h"
#include "platform/application/Application.h"
#include "platform/application/Device.h"
#include "platform/application/PushTokenService.h"
#include "platform/dispatch/DispatchClock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/notifications/UserNotificationCenter.h"
#include "tests/ombrix-sdk/OmbrixManagerTesting.h"

#include <future>
#include <gtest/gtest.h>
#include <limits>
#include <thread>

namespace ombrix {
namespace {

using platform::DispatchQueue;
using platform::MainLoop;
using testing::ManagerEnvironment;
using testing::sampleToken;
using testing::sampleTokenText;

// App key given to every configure call here; expectNoAppKeyLogged searches each log line for this
// exact text, so any match means the key reached a log.
constexpr const char* kAppKey = "app-key-5f1c-never-logged";

// Fixture that gives each test its own ManagerEnvironment in env_, holding the manager, journal,
// notification center and lifecycle poster that the tests drive and inspect.
class OmbrixManagerTest : public ::testing::Test {
protected:
  // Returns the environment's manager by reference; env_.manager is dereferenced without a null
  // check.
  OmbrixManager& manager() { return *env_.manager; }
  testing::Journal& journal() { return env_.journal; }

  // Always uses app id "app-1" and kAppKey; the default URL is the one the lifecycle test later
  // expects in its connect log line.
  void configure(const std::string& baseURL = "https://push.example.test/api/v1") {
    manager().configure("app-1", kAppKey, baseURL);
  }

  /// Runs `work` on the main thread (this thread, serving the main queue) and returns its result.
  template <class Work> auto onMain(Work work) {
    // std::optional lets the result type lack a default constructor; decltype(work()) is whatever
    // work returns.
    std::optional<decltype(work())> result;
    // The block captures result and work by reference, which holds only because drain below runs
    // it before onMain returns.
    DispatchQueue::main().async([&] { result = work(); });
    // Serving the queue here is what makes platform::isMainThread report true inside work, so
    // main-only paths of the manager are taken.
    MainLoop::drain();
    return *result;
  }

  /// The journal without DEBUG lines.
  std::vector<std::string> withoutDebug() const {
    // Keeps the remaining entries in their original order, so tests can compare the exact
    // non-DEBUG sequence.
    std::vector<std::string> kept;
    for (const auto& entry : env_.journal.entries())
      if (!entry.starts_with("DEBUG "))
        kept.push_back(entry);
    return kept;
  }

  /// Looks at every log line of every component, not only the manager's.
  void expectNoAppKeyLogged() const {
    // Uses logLines rather than entries, so event markers such as completions and delegate calls
    // are not searched, only log output.
    for (const auto& line : env_.journal.logLines())
      EXPECT_EQ(line.find(kAppKey), std::string::npos) << line;
  }

  // gtest builds a new fixture object per test, so the journal, storage and connections start
  // empty in each test.
  ManagerEnvironment env_;
};

// Instance and mode.

TEST(OmbrixManagerSharedTest, OneInstanceForTheProcessWhicheverThreadAsksFirst) {
  // Four threads call shared() concurrently and each future yields the address that thread
  // received.
  std::vector<std::future<OmbrixManager*>> asked;
  asked.reserve(4);
  for (int i = 0; i < 4; ++i)
    asked.push_back(std::async(std::launch::async, [] { return &OmbrixManager::shared(); }));
  // get() blocks until that thread has returned; every other address is compared with it, so a
  // second instance would show up as a different pointer.
  OmbrixManager* first = asked.front().get();
  for (std::size_t i = 1; i < asked.size(); ++i)
    EXPECT_EQ(asked[i].get(), first);
  // The shared instance starts in active mode and not in token-acquisition-only mode.
  EXPECT_EQ(OmbrixManager::sdkVersion, "1.4.0");
  EXPECT_EQ(first->notificationManagementMode(), OmbrixNotificationManagementMode::active);
  EXPECT_FALSE(first->tokenAcquisitionOnly());
}

// Only 0 and 1 map to modes, and the cast check pins passive to 1, so the integer is the enum's
// own underlying value.
TEST(OmbrixNotificationManagementModeTest, IntegerValuesAndDisplayTexts) {
  EXPECT_EQ(notificationManagementModeFromValue(0), OmbrixNotificationManagementMode::active);
  EXPECT_EQ(notificationManagementModeFromValue(1), OmbrixNotificationManagementMode::passive);
  // Values below, just above and well above the valid range all give nullopt rather than a clamped
  // mode.
  for (std::int64_t value : {-1, 2, 7})
    EXPECT_EQ(notificationManagementModeFromValue(value), std::nullopt) << value;
  EXPECT_EQ(static_cast<std::int64_t>(OmbrixNotificationManagementMode::passive), 1);
  EXPECT_EQ(displayText(OmbrixNotificationManagementMode::active), "active");
  EXPECT_EQ(displayText(OmbrixNotificationManagementMode::passive), "passive");
}

TEST_F(OmbrixManagerTest, SettingTheModeLogsItAndLeavesTheProxyAlone) {
  // Tracking installs the notification proxy as the center's delegate; the pointer is kept to show
  // a later mode change neither replaces nor removes it.
  manager().enableAutomaticNotificationTracking();
  auto proxy = env_.center.delegate();
  // Clearing here leaves only what setNotificationManagementMode itself writes to the journal.
  journal().clear();

  // The single log entry ends with displayText of the new mode.
  manager().setNotificationManagementMode(OmbrixNotificationManagementMode::passive);

  EXPECT_EQ(journal().entries(), (std::vector<std::string>{"INFO 通知管理模式设置为: passive"}));
  EXPECT_EQ(env_.center.delegate(), proxy);
  // Switching back logs again, so each call logs, not only the first one.
  manager().setNotificationManagementMode(OmbrixNotificationManagementMode::active);
  EXPECT_EQ(journal().entries().back(), "INFO 通知管理模式设置为: active");
}

// Configuration.

struct BaseURLCase {
  // Becomes the instance suffix through the naming lambda, so it has to be a valid gtest name.
  std::string name;
  // Text passed to configure as the base URL.
  std::string given;
  // Base URL the stored configuration, the statistics and the log line must all carry.
  std::string used;
};

// Parameterized fixture that reuses OmbrixManagerTest's helpers with a BaseURLCase per instance.
class ConfigureBaseURLTest : public OmbrixManagerTest,
                             public ::testing::WithParamInterface<BaseURLCase> {};

TEST_P(ConfigureBaseURLTest, ConfiguresEveryoneWithTheChosenBaseURL) {
  configure(GetParam().given);

  // config() gives a pointer, null before configuration; the checks below compare its fields with
  // what configure received.
  auto config = manager().config();
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(config->appId(), "app-1");
  EXPECT_EQ(config->appKey(), kAppKey);
  EXPECT_EQ(config->baseURL(), GetParam().used);
  // The same configuration is persisted in storage and compares equal to the live one.
  EXPECT_EQ(manager().storage()->getConfig(), *config);
  // Statistics are wired to the manager's own networking object, not to a separate one.
  EXPECT_EQ(env_.manager->recordingStatistics()->networking(), manager().networking());
  // Statistics receive the trimmed or defaulted URL, never the given text as typed.
  EXPECT_EQ(journal().matching("stats.configure"),
            (std::vector<std::string>{"stats.configure app-1 " + GetParam().used}));
  // The completion line is the last entry, so nothing is logged after it during configure.
  EXPECT_EQ(journal().entries().back(),
            "INFO Ombrix SDK 配置完成 - AppID: app-1, BaseURL: " + GetParam().used);
  expectNoAppKeyLogged();
}

INSTANTIATE_TEST_SUITE_P(
    BaseURLs, ConfigureBaseURLTest,
    ::testing::Values(BaseURLCase{"Given", "https://push.example.test/api/v1",
                                  "https://push.example.test/api/v1"},
                      BaseURLCase{"Empty", "", OmbrixConfig::defaultBaseURL()},
                      BaseURLCase{"WhiteSpaceOnly", " \t\n ", OmbrixConfig::defaultBaseURL()},
                      BaseURLCase{"Surrounded", " \n https://push.example.test/api/v1\t\r\n",
                                  "https://push.example.test/api/v1"}),
    [](const auto& info) { return info.param.name; });

TEST_F(OmbrixManagerTest, ConfigureOrderAndTheDefaultBaseURLOverload) {
  // The two-argument overload, with no base URL, which the next check shows falls back to
  // defaultBaseURL.
  manager().configure("app-2", kAppKey);

  EXPECT_EQ(manager().config()->baseURL(), OmbrixConfig::defaultBaseURL());
  // Statistics, then tracking, then the daily check, then the log line.
  const auto stats = journal().indexOf("stats.configure");
  const auto tracking = journal().indexOf("INFO 已启用自动通知事件采集");
  // A fresh environment has no stored token, so the daily check logs its skip line; that DEBUG
  // entry marks its position.
  const auto check = journal().indexOf("DEBUG 没有设备token，跳过自动更新");
  const auto done = journal().indexOf("INFO Ombrix SDK 配置完成");
  // Checking the three adjacent pairs with EXPECT_LT fixes the full order of the four steps.
  EXPECT_LT(stats, tracking);
  EXPECT_LT(tracking, check);
  EXPECT_LT(check, done);
  // Configuration in the default active mode installs the notification proxy.
  EXPECT_NE(OmbrixNotificationProxy::installed(), nullptr);
}

TEST_F(OmbrixManagerTest, ConfiguringAgainReplacesTheConfigurationButNotTheGateway) {
  platform::DispatchClock::useManualTime(); // no reconnects from the unreachable gateway
  // A stored token makes each configure run the device update and lets connectWebSocket proceed.
  manager().storage()->saveDeviceToken("feed");
  configure("https://one.example.test/api/v1");
  // Opens a connection under the first base URL, before the reconfiguration.
  manager().connectWebSocket();
  auto connection = manager().wsConnection();
  ASSERT_NE(connection, nullptr);

  // Reconfigures with a different URL while the connection is still held.
  configure("https://two.example.test/api/v1");

  EXPECT_EQ(manager().config()->baseURL(), "https://two.example.test/api/v1");
  // Each configure call repeats statistics setup and the device update, hence two of each for the
  // one stored token "feed".
  EXPECT_EQ(journal().count("stats.configure"), 2U);
  EXPECT_EQ(journal().count("INFO 检测到需要更新设备信息，开始自动更新"), 2U);
  EXPECT_EQ(journal().count("net.update feed"), 2U);
  EXPECT_EQ(env_.manager->scripted()->configuredAppId(), "app-1");
  // The connection opened under the first URL survives reconfiguration, and lastConnectionBaseURL
  // still names that first URL.
  EXPECT_EQ(manager().wsConnection(), connection);
  EXPECT_EQ(env_.manager->lastConnectionBaseURL(), "https://one.example.test/api/v1");
}

TEST_F(OmbrixManagerTest, TokenAcquisitionModeWhenUnconfigured) {
  platform::DispatchClock::useManualTime();
  // A token and a device id are stored beforehand to show which of them token-acquisition setup
  // keeps.
  manager().storage()->saveDeviceToken("feed");
  manager().storage()->saveDeviceId("42");
  journal().clear();

  // Called while unconfigured, so the manager switches to token-acquisition-only mode.
  manager().configureForTokenAcquisition();

  EXPECT_TRUE(manager().tokenAcquisitionOnly());
  EXPECT_EQ(manager().config(), nullptr);
  // The stored device id is removed while the token stays, and no configuration is persisted.
  EXPECT_EQ(manager().storage()->getDeviceId(), std::nullopt);
  EXPECT_EQ(manager().storage()->getDeviceToken(), "feed");
  EXPECT_EQ(manager().storage()->getConfig(), std::nullopt);
  // The proxy is installed here even though nothing is configured.
  EXPECT_NE(OmbrixNotificationProxy::installed(), nullptr);
  EXPECT_EQ(journal().entries().back(), "INFO Ombrix SDK 已配置为本地 token 获取模式");

  // Full configuration afterwards: configured, and the device id stays absent.
  configure();
  EXPECT_FALSE(manager().tokenAcquisitionOnly());
  EXPECT_NE(manager().config(), nullptr);
  // Full configuration afterwards does not bring the removed device id back.
  EXPECT_EQ(manager().getDeviceId(), std::nullopt);
}

TEST_F(OmbrixManagerTest, TokenAcquisitionModeAfterFullConfigurationOnlyLogs) {
  configure();
  journal().clear();

  // Already fully configured: the call keeps the config, leaves the mode flag false and only
  // writes one log line.
  manager().configureForTokenAcquisition();

  EXPECT_FALSE(manager().tokenAcquisitionOnly());
  EXPECT_NE(manager().config(), nullptr);
  EXPECT_EQ(
      journal().entries(),
      (std::vector<std::string>{"INFO Ombrix SDK 已完整配置，保留现有配置用于本地 token 获取"}));
  // A token request still goes to the push service.
  manager().registerForPushNotifications(nullptr);
  // With nullptr as completion the request is still admitted and marked as going to the server.
  EXPECT_TRUE(env_.manager->tokenRequestRequiresServer());
}

TEST_F(OmbrixManagerTest, ConfigurationInPassiveModeInstallsNoProxy) {
  // Passive mode is set before any configuration so that neither configure path sees active mode.
  manager().setNotificationManagementMode(OmbrixNotificationManagementMode::passive);
  configure();
  manager().configureForTokenAcquisition();
  // Neither configure nor configureForTokenAcquisition installs the proxy or sets a center
  // delegate in passive mode.
  EXPECT_EQ(OmbrixNotificationProxy::installed(), nullptr);
  EXPECT_EQ(env_.center.delegate(), nullptr);
  EXPECT_EQ(journal().count("DEBUG passive"), 0U);
}

// Token request.

TEST_F(OmbrixManagerTest, RequestWhileUnconfiguredFailsAtOnceWithoutALog) {
  // Both calls fail synchronously with 1000; journalCompletion tags a completion "main" or "other"
  // by thread, and "other" shows it ran directly on the calling thread.
  manager().registerForPushNotifications(testing::journalCompletion(journal()));
  manager().acquirePushToken(testing::journalCompletion(journal()));

  EXPECT_EQ(journal().entries(), (std::vector<std::string>{"completion error=1000 other",
                                                           "completion error=1000 other"}));
  // drain returns how many blocks it ran, so zero shows nothing was queued for later either.
  EXPECT_EQ(MainLoop::drain(), 0U);
}

TEST_F(OmbrixManagerTest, SecondRequestIsRefusedBeforeItReturnsAndTheFirstCompletes) {
  configure();
  journal().clear();
  // The first request is admitted and continues asynchronously on the main queue, which is not
  // served yet.
  manager().acquirePushToken(testing::journalCompletion(journal(), "first"));
  // Made before any main-queue work, the second is refused at once with 7001; its completion runs
  // before the warning is logged.
  manager().acquirePushToken(testing::journalCompletion(journal(), "second"));

  EXPECT_EQ(journal().entries(),
            (std::vector<std::string>{"second error=7001 other",
                                      "WARNING 另一个注册流程正在进行，拒绝重复请求"}));

  // Serving the main queue lets the first request finish; it must still deliver exactly one
  // completion.
  testing::serveMainQueueUntil([&] { return journal().count("first ") == 1; });
  EXPECT_EQ(journal().matching("first "),
            (std::vector<std::string>{"first token=" + sampleTokenText() + " main"}));
}

TEST_F(OmbrixManagerTest, AcquiredTokenIsStoredAndGoesNowhereElse) {
  configure();
  journal().clear();

  manager().acquirePushToken(testing::journalCompletion(journal()));
  // Waits for the completion, then drains whatever the flow still queued, so the journal checked
  // below is complete.
  testing::serveMainQueueUntil([&] { return journal().count("completion ") == 1; });
  MainLoop::drain();

  // Permission success, the token text and the completion on main, with no server registration
  // lines in between.
  EXPECT_EQ(withoutDebug(),
            (std::vector<std::string>{"INFO 推送权限获取成功",
                                      "INFO 获取到设备token: " + sampleTokenText(),
                                      "completion token=" + sampleTokenText() + " main"}));
  EXPECT_EQ(manager().getDeviceToken(), sampleTokenText());
  EXPECT_TRUE(manager().storage()->isPushPermissionGranted());
  // Acquiring a token opens no gateway connection.
  EXPECT_EQ(env_.manager->connectionsMade(), 0U);
  // The next request goes to the push service again.
  EXPECT_TRUE(env_.manager->tokenRequestRequiresServer());
}

TEST_F(OmbrixManagerTest, TokenAcquisitionModeRegistersAsAcquire) {
  manager().configureForTokenAcquisition();
  journal().clear();

  // In token-acquisition mode register behaves as acquire: the in-flight request is already marked
  // as not needing the server.
  manager().registerForPushNotifications(testing::journalCompletion(journal()));
  EXPECT_FALSE(env_.manager->tokenRequestRequiresServer());
  testing::serveMainQueueUntil([&] { return journal().count("completion ") == 1; });

  EXPECT_EQ(journal().matching("completion"),
            (std::vector<std::string>{"completion token=" + sampleTokenText() + " main"}));
  // A requested token is handed only to the completion, not to the delegate.
  EXPECT_EQ(journal().count("delegate."), 0U);
  // The flag stays false after the request has ended.
  EXPECT_FALSE(env_.manager->tokenRequestRequiresServer());
}

struct AuthorizationCase {
  // Used as the instance suffix.
  std::string name;
  // Answer the notification center gives to the authorization request.
  platform::AuthorizationAnswer answer;
  // Exact journal expected, log lines and completion together.
  std::vector<std::string> expected;
  // Stored permission expected afterwards: a denial overwrites it with false, while a failed
  // request leaves the true set before.
  std::optional<bool> storedPermission;
};

// Parameterized fixture pairing each authorization answer with its expected journal and stored
// permission.
class AuthorizationTest : public OmbrixManagerTest,
                          public ::testing::WithParamInterface<AuthorizationCase> {};

TEST_P(AuthorizationTest, RefusalEndsTheRequestWithoutTheDelegate) {
  configure();
  // Starting from granted shows whether each answer overwrites the stored permission.
  manager().storage()->setPushPermissionGranted(true);
  env_.center.setAuthorizationAnswer(GetParam().answer);
  journal().clear();

  manager().registerForPushNotifications(testing::journalCompletion(journal()));
  testing::serveMainQueueUntil([&] { return journal().count("completion ") == 1; });
  // Drains after the completion so any later queued work would also appear in the journal.
  MainLoop::drain();

  EXPECT_EQ(journal().entries(), GetParam().expected);
  EXPECT_EQ(manager().storage()->isPushPermissionGranted(), GetParam().storedPermission);
  // The request has ended: the next one is admitted.
  EXPECT_TRUE(manager().beginTokenRequest(true, nullptr));
}

// A denial gives 1100 and a warning; a platform error passes through with its own code 1 and its
// description; both complete on main.
INSTANTIATE_TEST_SUITE_P(
    Answers, AuthorizationTest,
    ::testing::Values(
        AuthorizationCase{"Denied",
                          platform::AuthorizationAnswer::deny,
                          {"WARNING 用户拒绝了推送权限", "completion error=1100 main"},
                          false},
        AuthorizationCase{"Failed",
                          platform::AuthorizationAnswer::error,
                          {"ERROR 推送权限请求失败: Error Domain=UNErrorDomain Code=1 "
                           "\"Notifications are not allowed for this application\"",
                           "completion error=1 main"},
                          true}),
    [](const auto& info) { return info.param.name; });

TEST_F(OmbrixManagerTest, PlatformFailureCompletesFirstThenTellsTheDelegate) {
  configure();
  // Makes the platform's token registration fail, which the manager reports as domain
  // NSCocoaErrorDomain, code 3000.
  platform::PushTokenService::shared().setError("no push service");
  journal().clear();

  manager().registerForPushNotifications(testing::journalCompletion(journal()));
  // Waits for the delegate rather than the completion, since the delegate is told last.
  testing::serveMainQueueUntil([&] { return journal().count("delegate.fail") == 1; });

  // indexOf gives a negative value for an absent entry, hence the ASSERT before the ordering
  // checks.
  const auto completion = journal().indexOf("completion error=3000 main");
  ASSERT_GE(completion, 0);
  // Order is the error log, then the completion, then the delegate, all three on main.
  EXPECT_LT(journal().indexOf("ERROR 设备token注册失败: Error Domain=NSCocoaErrorDomain Code=3000"),
            completion);
  EXPECT_LT(completion, journal().indexOf("delegate.fail 3000 main"));
}

TEST_F(OmbrixManagerTest, FailureWithoutARequestGoesToTheLogAndTheDelegate) {
  // With no request in flight there is no completion; the log and the delegate still run, on the
  // calling thread.
  manager().didFailToRegisterForRemoteNotifications(
      platform::Error{"NSCocoaErrorDomain", 3000, "no", {}});
  EXPECT_EQ(journal().entries(),
            (std::vector<std::string>{"ERROR 设备token注册失败: Error Domain=NSCocoaErrorDomain "
                                      "Code=3000 \"no\"",
                                      "delegate.fail 3000 other"}));
}

struct TokenTextCase {
  // Raw token bytes.
  std::vector<std::uint8_t> bytes;
  // Expected text for those bytes.
  std::string text;
};

TEST(DeviceTokenTextTest, TwoLowerCaseDigitsPerByte) {
  // Each byte becomes two lower-case hex digits in order: 0x0f gives "0f" with its leading zero,
  // {0x00,0xAB,0xFF} gives "00abff", and empty data gives "".
  const std::vector<TokenTextCase> cases{
      {{}, ""}, {{0x0f}, "0f"}, {{0x00, 0xAB, 0xFF}, "00abff"}, {{0x10, 0x9c}, "109c"}};
  for (const auto& [bytes, text] : cases)
    EXPECT_EQ(deviceTokenText(platform::Data{bytes}), text);
  EXPECT_EQ(deviceTokenText(sampleToken()), sampleTokenText());
  // Two digits per byte and 64 characters mean the sample token is 32 bytes.
  EXPECT_EQ(deviceTokenText(sampleToken()).size(), 64U);
}

TEST_F(OmbrixManagerTest, UnrequestedTokenWhileUnconfiguredIsNeitherStoredNorLogged) {
  // Only the receipt line is logged; the token is not stored and requests are still marked as
  // needing the server.
  manager().didRegisterForRemoteNotifications(sampleToken());

  EXPECT_EQ(journal().entries(),
            (std::vector<std::string>{"INFO 获取到设备token: " + sampleTokenText()}));
  EXPECT_EQ(manager().getDeviceToken(), std::nullopt);
  EXPECT_TRUE(env_.manager->tokenRequestRequiresServer());
}

TEST_F(OmbrixManagerTest, UnrequestedTokensInTokenAcquisitionModeAreStoredFromTheSecondOn) {
  manager().configureForTokenAcquisition();
  // The first unrequested token after token-acquisition setup is not stored.
  manager().didRegisterForRemoteNotifications(sampleToken());
  EXPECT_EQ(manager().getDeviceToken(), std::nullopt);
  EXPECT_FALSE(env_.manager->tokenRequestRequiresServer());

  // The second one, byte 0xab, is stored as "ab".
  manager().didRegisterForRemoteNotifications(platform::Data{{0xab}});
  EXPECT_EQ(manager().getDeviceToken(), "ab");
}

TEST_F(OmbrixManagerTest, ServerRegistrationWithoutConfigurationEndsTheRequestWith1000) {
  // beginTokenRequest returns true when no other request holds the slot.
  ASSERT_TRUE(manager().beginTokenRequest(true, testing::journalCompletion(journal())));
  // Registration without a configuration ends the open request with 1000, on the calling thread.
  env_.manager->registerDeviceToServer("ab");
  EXPECT_EQ(journal().entries(), (std::vector<std::string>{"completion error=1000 other"}));
  // finishTokenRequest gives nullopt, so the registration already ended the request and used its
  // completion.
  EXPECT_EQ(manager().finishTokenRequest(), std::nullopt);
}

// Notifications and statistics.

TEST_F(OmbrixManagerTest, ReceivedNotificationTellsTheDelegateBeforeTheStatistics) {
  // push_id is what the delegate and statistics entries report; title is there only for the logged
  // description.
  const platform::Dictionary info{{"push_id", "p7"}, {"title", "T"}};
  EXPECT_TRUE(manager().handleNotification(info));
  // Receipt logs the whole description, tells the delegate, then statistics, with the push_id in
  // both.
  EXPECT_EQ(
      journal().entries(),
      (std::vector<std::string>{"INFO 收到推送通知: " + platform::describe(platform::Value(info)),
                                "delegate.receive p7", "stats.received p7"}));
}

TEST_F(OmbrixManagerTest, ClickAndOpenGoToTheStatisticsBeforeTheDelegate) {
  const platform::Dictionary info{{"push_id", "p8"}};
  EXPECT_TRUE(manager().handleNotificationClick(info));
  EXPECT_TRUE(manager().handleNotificationOpen(info));
  const auto text = platform::describe(platform::Value(info));
  // Click and open reverse that order: statistics first, then the delegate, each after its own log
  // line.
  EXPECT_EQ(journal().entries(),
            (std::vector<std::string>{"INFO 处理推送通知点击: " + text, "stats.click p8",
                                      "delegate.click p8", "INFO 处理推送导致的应用打开: " + text,
                                      "stats.open p8", "delegate.open p8"}));
}

TEST_F(OmbrixManagerTest, TokenAcquisitionModeTellsTheDelegateOnly) {
  manager().configureForTokenAcquisition();
  journal().clear();
  const platform::Dictionary info{{"push_id", "p9"}};
  manager().handleNotification(info);
  manager().handleNotificationClick(info);
  manager().handleNotificationOpen(info);
  // reportStatistics is also called, to show it reaches no statistics in this mode.
  manager().reportStatistics();

  // No statistics call at all in token-acquisition mode, reportStatistics included.
  EXPECT_EQ(journal().count("stats."), 0U);
  EXPECT_EQ(
      journal().matching("delegate."),
      (std::vector<std::string>{"delegate.receive p9", "delegate.click p9", "delegate.open p9"}));
}

TEST_F(OmbrixManagerTest, DelegateWithoutOptionalOperationsOrNoneAtAll) {
  // A delegate with only the required operations, logging to the same journal.
  auto required = std::make_shared<testing::RequiredDelegate>(journal());
  manager().setDelegate(required);
  // aps holds a string, not a map, and there is no push_id; the calls still succeed.
  const platform::Dictionary info{{"aps", "text, not a map"}};
  EXPECT_TRUE(manager().handleNotification(info));
  EXPECT_TRUE(manager().handleNotificationClick(info));
  // wsDidOpen shows the optional gateway callback is skipped too.
  manager().wsDidOpen();
  // Only receive reached the delegate, with "-" because info has no push_id; click and gateway
  // open were skipped.
  EXPECT_EQ(journal().matching("delegate."), (std::vector<std::string>{"delegate.receive -"}));

  // After the test's pointer is reset no delegate call appears, so the manager does not keep the
  // delegate alive; statistics still run.
  required.reset();
  journal().clear();
  EXPECT_TRUE(manager().handleNotificationOpen(info));
  EXPECT_EQ(journal().count("delegate."), 0U);
  EXPECT_EQ(journal().count("stats.open"), 1U);
}

TEST_F(OmbrixManagerTest, ReportStatisticsAsksTheStatisticsObject) {
  // Forwards to statistics without writing a log line of its own.
  manager().reportStatistics();
  EXPECT_EQ(journal().entries(), (std::vector<std::string>{"stats.report"}));
}

// Permission and badge.

TEST_F(OmbrixManagerTest, PermissionStatusArrivesOnTheMainQueue) {
  env_.center.setAuthorizationStatus(platform::AuthorizationStatus::provisional);
  // status and onMain are written by the callback and read after the queue is served.
  std::optional<platform::AuthorizationStatus> status;
  bool onMain = false;
  // The callback records whether it ran on the main thread when the status arrived.
  manager().checkPushPermissionStatus([&](platform::AuthorizationStatus given) {
    status = given;
    onMain = platform::isMainThread();
    journal().add("status");
  });
  // Serves the main queue until the callback has run.
  testing::serveMainQueueUntil([&] { return status.has_value(); });
  EXPECT_EQ(status, platform::AuthorizationStatus::provisional);
  EXPECT_TRUE(onMain);
}

struct BadgeCase {
  // Used as the instance suffix.
  std::string name;
  // System version that selects the platform path for setting the badge.
  std::string systemVersion;
  // Number passed to setBadgeNumber.
  std::int64_t given;
  // Number expected in storage and on the app icon after clamping.
  std::int64_t set;
  // Whether the completion is expected to run on the main thread.
  bool completesOnMain;
};

// Parameterized fixture pairing system version and requested number with the expected badge.
class BadgeTest : public OmbrixManagerTest, public ::testing::WithParamInterface<BadgeCase> {};

TEST_P(BadgeTest, StoresClampsAndSetsTheBadge) {
  // The system version decides which platform path sets the badge.
  platform::Device::current().setSystemVersion(GetParam().systemVersion);
  std::optional<bool> completedOnMain;
  manager().setBadgeNumber(GetParam().given, [&](const std::optional<platform::Error>& error) {
    EXPECT_FALSE(error.has_value());
    completedOnMain = platform::isMainThread();
    journal().add("badge.done");
  });
  // Nothing is logged synchronously; the log and the badge change happen on the main queue.
  EXPECT_EQ(journal().entries(), std::vector<std::string>{});
  testing::serveMainQueueUntil([&] { return journal().count("badge.done") == 1; });

  EXPECT_EQ(manager().storage()->getBadgeCount(), GetParam().set);
  // The icon badge and storage both hold the clamped value.
  EXPECT_EQ(platform::Application::shared().applicationIconBadgeNumber(), GetParam().set);
  EXPECT_EQ(completedOnMain, GetParam().completesOnMain);
  EXPECT_EQ(journal().entries(),
            (std::vector<std::string>{"INFO 设置应用角标数字: " + std::to_string(GetParam().set),
                                      "badge.done"}));
}

// Negative numbers clamp to 0 on both paths; below 17 the completion runs on main, from 17.0 it
// runs off the main thread.
INSTANTIATE_TEST_SUITE_P(Versions, BadgeTest,
                         ::testing::Values(BadgeCase{"Below17", "16.4", 7, 7, true},
                                           BadgeCase{"Below17Negative", "16.4", -5, 0, true},
                                           BadgeCase{"From17", "17.0", 3, 3, false},
                                           BadgeCase{"From17Negative", "17.2", -5, 0, false}),
                         [](const auto& info) { return info.param.name; });

TEST_F(OmbrixManagerTest, RefusedBadgeChangeReportsThePlatformErrorAfterStoring) {
  // From 17.0 with denied authorization the platform refuses the badge change.
  platform::Device::current().setSystemVersion("17.0");
  env_.center.setAuthorizationStatus(platform::AuthorizationStatus::denied);
  std::optional<platform::Error> received;
  manager().setBadgeNumber(4, [&](const std::optional<platform::Error>& error) {
    received = error;
    journal().add("badge.done");
  });
  testing::serveMainQueueUntil([&] { return journal().count("badge.done") == 1; });

  ASSERT_TRUE(received.has_value());
  // The error keeps the user notifications domain.
  EXPECT_EQ(received->domain, platform::kUserNotificationsErrorDomain);
  // The count was stored even though the platform refused.
  EXPECT_EQ(manager().storage()->getBadgeCount(), 4);
  EXPECT_EQ(journal().entries(),
            (std::vector<std::string>{
                "ERROR 设置应用角标失败: Notifications are not allowed for this application",
                "badge.done"}));
}

TEST_F(OmbrixManagerTest, ClearBadgeLogsBeforeTheBadgeChanges) {
  platform::Device::current().setSystemVersion("16.0");
  // A stored count of 9 shows that clearing resets storage to 0.
  manager().storage()->saveBadgeCount(9);
  manager().clearBadge();
  // The clear line comes synchronously; setting the badge to 0 is queued.
  EXPECT_EQ(journal().entries(), (std::vector<std::string>{"INFO 清除应用角标"}));
  // Draining runs the queued set, which logs and stores 0.
  MainLoop::drain();
  EXPECT_EQ(journal().entries(),
            (std::vector<std::string>{"INFO 清除应用角标", "INFO 设置应用角标数字: 0"}));
  EXPECT_EQ(manager().storage()->getBadgeCount(), 0);
}

TEST_F(OmbrixManagerTest, CurrentBadgeOffTheMainThreadIsTheStoredCount) {
  manager().storage()->saveBadgeCount(3);
  // System badge 8 differs from stored 3 to show which source is read.
  platform::Application::shared().setApplicationIconBadgeNumber(8);
  // Called from the test thread while the main queue is not served, it returns the stored 3
  // without syncing or logging.
  EXPECT_EQ(manager().getCurrentBadgeNumber(), 3);
  EXPECT_EQ(journal().entries(), std::vector<std::string>{});
}

TEST_F(OmbrixManagerTest, CurrentBadgeOnTheMainThreadIsTheSystemsAndIsStored) {
  manager().storage()->saveBadgeCount(3);
  platform::Application::shared().setApplicationIconBadgeNumber(8);
  // On main it reads the system's 8, stores it and logs the sync.
  EXPECT_EQ(onMain([&] { return manager().getCurrentBadgeNumber(); }), 8);
  EXPECT_EQ(manager().storage()->getBadgeCount(), 8);
  EXPECT_EQ(journal().entries(), (std::vector<std::string>{"DEBUG 同步系统badge到本地存储: 8"}));
  journal().clear();
  // Storage now matches the system, so the second call logs nothing.
  EXPECT_EQ(onMain([&] { return manager().getCurrentBadgeNumber(); }), 8);
  EXPECT_EQ(journal().entries(), std::vector<std::string>{});
}

struct StepCase {
  // Used as the instance suffix.
  std::string name;
  // Badge count saved before the step.
  std::int64_t stored;
  // true calls incrementBadgeNumber, false decrementBadgeNumber.
  bool increment;
  // Step amount passed to the call.
  std::int64_t by;
  // Count after the step, shown in the log and stored.
  std::int64_t expected;
};

// Parameterized fixture running one badge step per StepCase.
class BadgeStepTest : public OmbrixManagerTest, public ::testing::WithParamInterface<StepCase> {};

TEST_P(BadgeStepTest, MovesFromTheCurrentCountAndClampsAtZero) {
  platform::Device::current().setSystemVersion("16.0");
  manager().storage()->saveBadgeCount(GetParam().stored);
  // Structured binding copies the case's fields by name for the call and the expected log.
  const auto& [name, stored, increment, by, expected] = GetParam();
  if (increment)
    manager().incrementBadgeNumber(by);
  else
    manager().decrementBadgeNumber(by);
  const std::string verb = increment ? "增加 " : "减少 ";
  // The log line is synchronous and already shows the new count; storage holds it only after
  // drain.
  EXPECT_EQ(journal().entries(),
            (std::vector<std::string>{"INFO 角标数字" + verb + std::to_string(by) +
                                      "，当前: " + std::to_string(expected)}));
  MainLoop::drain();
  EXPECT_EQ(manager().storage()->getBadgeCount(), expected);
}

// Largest int64, used to show the count saturates instead of overflowing.
constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
// Smallest int64; its negation does not fit in int64, which the two cases below exercise.
constexpr auto kMin = std::numeric_limits<std::int64_t>::min();

// 4-10 clamps to 0; +(-1) from 4 gives 3; -(-2) gives 6; kMax-1 plus 5 stops at kMax; 1 minus kMin
// saturates at kMax; 1 plus kMin is negative and clamps to 0.
INSTANTIATE_TEST_SUITE_P(Steps, BadgeStepTest,
                         ::testing::Values(StepCase{"UpBy3From2", 2, true, 3, 5},
                                           StepCase{"DownBy10From4", 4, false, 10, 0},
                                           StepCase{"UpByNegative", 4, true, -1, 3},
                                           StepCase{"DownByNegative", 4, false, -2, 6},
                                           StepCase{"UpPastTheTop", kMax - 1, true, 5, kMax},
                                           StepCase{"DownByTheLowest", 1, false, kMin, kMax},
                                           StepCase{"UpByTheLowest", 1, true, kMin, 0}),
                         [](const auto& info) { return info.param.name; });

// Gateway listener and gateway control without a gateway.

TEST_F(OmbrixManagerTest, ListenerReportsReachTheLogAndTheDelegate) {
  manager().wsDidOpen();
  // Without a reason the log shows "-" and the delegate sees "absent".
  manager().wsDidClose(1006, std::nullopt);
  manager().wsDidClose(4001, "bye");
  // The error is logged with its domain, code and description, and the delegate gets the domain.
  manager().wsDidFail(platform::Error{"NSURLErrorDomain", -1004, "cannot connect", {}});
  // Each report logs first, then tells the delegate.
  EXPECT_EQ(journal().entries(),
            (std::vector<std::string>{
                "INFO WebSocket 连接已建立", "delegate.gatewayOpen",
                "INFO WebSocket 连接关闭 code=1006 reason=-", "delegate.gatewayClose 1006 absent",
                "INFO WebSocket 连接关闭 code=4001 reason=bye", "delegate.gatewayClose 4001 'bye'",
                std::string("ERROR WebSocket 连接错误: Error Domain=NSURLErrorDomain ") +
                    "Code=-1004 \"cannot connect\"",
                "delegate.gatewayFail NSURLErrorDomain"}));
}

TEST_F(OmbrixManagerTest, GatewayNeedsAConfigurationAndAToken) {
  // Without a configuration connectToGateway logs an error; without a token connectWebSocket
  // warns.
  env_.manager->connectToGateway("ab");
  manager().connectWebSocket();
  EXPECT_EQ(journal().entries(),
            (std::vector<std::string>{"ERROR SDK配置缺失，无法连接Gateway",
                                      "WARNING 无法连接 WebSocket：设备token缺失"}));
  // Token-acquisition setup still leaves no configuration, yet connectToGateway now returns
  // silently.
  manager().configureForTokenAcquisition();
  journal().clear();
  env_.manager->connectToGateway("ab");
  EXPECT_EQ(journal().entries(), std::vector<std::string>{});
  EXPECT_EQ(env_.manager->connectionsMade(), 0U);
}

// Lifecycle.

TEST_F(OmbrixManagerTest, ActivationWithoutConfigurationMakesNoConnection) {
  // A stored token shows that configuration alone is what blocks the connection.
  manager().storage()->saveDeviceToken("feed");
  // Activation's first entry is its own log line.
  env_.lifecycle.post(platform::kApplicationDidBecomeActive);
  EXPECT_EQ(journal().entries().front(), "INFO 应用变为活跃状态");
  EXPECT_EQ(journal().count("INFO 准备连接"), 0U);
  EXPECT_EQ(env_.manager->connectionsMade(), 0U);
  // Tracking is installed by activation in active mode, configured or not.
  EXPECT_NE(OmbrixNotificationProxy::installed(), nullptr);
}

TEST_F(OmbrixManagerTest, ResignAndBecomeActiveGiveANewConnection) {
  // Manual time keeps timers from firing during the test.
  platform::DispatchClock::useManualTime();
  configure();
  manager().storage()->saveDeviceToken("feed");
  // Configured with a stored token, activation connects, and the log names the base URL.
  env_.lifecycle.post(platform::kApplicationDidBecomeActive);
  auto first = manager().wsConnection();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(journal().count("INFO 准备连接 WebSocket Gateway - https://push.example.test/api/v1"),
            1U);

  // An activation that finds an active connection keeps it.
  env_.lifecycle.post(platform::kApplicationDidBecomeActive);
  // A second activation keeps the same connection object.
  EXPECT_EQ(manager().wsConnection(), first);

  // Resigning drops the connection and marks it inactive.
  env_.lifecycle.post(platform::kApplicationWillResignActive);
  EXPECT_EQ(manager().wsConnection(), nullptr);
  EXPECT_FALSE(first->isActive());
  EXPECT_EQ(journal().count("INFO 应用即将变为非活跃状态"), 1U);

  // Activating again creates a new, active connection object.
  env_.lifecycle.post(platform::kApplicationDidBecomeActive);
  auto second = manager().wsConnection();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_TRUE(second->isActive());
  // No log line of any component contains the app key.
  expectNoAppKeyLogged();
}

TEST_F(OmbrixManagerTest, TerminationDropsTheConnectionAndEndsLifecycleHandling) {
  platform::DispatchClock::useManualTime();
  configure();
  manager().storage()->saveDeviceToken("feed");
  manager().connectWebSocket();
  auto connection = manager().wsConnection();
  ASSERT_NE(connection, nullptr);

  // Termination drops the connection and marks it inactive.
  env_.lifecycle.post(platform::kApplicationWillTerminate);
  EXPECT_EQ(manager().wsConnection(), nullptr);
  EXPECT_FALSE(connection->isActive());
  EXPECT_EQ(journal().count("INFO 应用即将终止"), 1U);

  // After termination no lifecycle notification produces any entry, so handling has stopped.
  journal().clear();
  env_.lifecycle.post(platform::kApplicationDidBecomeActive);
  env_.lifecycle.post(platform::kApplicationWillResignActive);
  env_.lifecycle.post(platform::kApplicationWillTerminate);
  EXPECT_EQ(journal().entries(), std::vector<std::string>{});
}

TEST_F(OmbrixManagerTest, DisconnectDropsTheConnectionSilently) {
  platform::DispatchClock::useManualTime();
  configure();
  manager().storage()->saveDeviceToken("feed");
  manager().connectWebSocket();
  auto connection = manager().wsConnection();
  ASSERT_NE(connection, nullptr);
  journal().clear();

  // Disconnect writes nothing to the journal.
  manager().disconnectWebSocket();
  // A second disconnect with no connection is also silent.
  manager().disconnectWebSocket();

  EXPECT_EQ(manager().wsConnection(), nullptr);
  EXPECT_FALSE(connection->isActive());
  EXPECT_EQ(journal().entries(), std::vector<std::string>{});
}

// Getters.

TEST_F(OmbrixManagerTest, GettersAnswerFromStorage) {
  // Both are nullopt until storage holds a value.
  EXPECT_EQ(manager().getDeviceToken(), std::nullopt);
  EXPECT_EQ(manager().getDeviceId(), std::nullopt);
  manager().storage()->saveDeviceToken("feed");
  manager().storage()->saveDeviceId("42");
  EXPECT_EQ(manager().getDeviceToken(), "feed");
  EXPECT_EQ(manager().getDeviceId(), "42");
  // getDeviceInfo matches what a FixedDevice reports.
  EXPECT_EQ(manager().getDeviceInfo(), testing::FixedDevice().getCurrentDeviceInfo());
}

} // namespace
} // namespace ombrix
