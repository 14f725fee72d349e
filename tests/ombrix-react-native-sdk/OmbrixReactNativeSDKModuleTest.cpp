// The JavaScript bridge module against a mock push manager: its declaration, the twenty functions
// with their argument checks, codes and messages, the events its delegate side sends, and the
// three normalisations.
#include "ombrix-react-native-sdk/OmbrixReactNativeSDKModule.h"

#include "ombrix-sdk/OmbrixError.h"
#include "platform/foundation/ValueJSON.h"
#include "platform/modules/AppContext.h"
#include "tests/ombrix-react-native-sdk/MockOmbrixManager.h"

#include <boost/json.hpp>
#include <chrono>
#include <condition_variable>
#include <future>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mutex>

namespace {

using namespace std::chrono_literals;
using ombrix::OmbrixError;
using ombrix::OmbrixManager;
using ombrix::OmbrixNotificationManagementMode;
using ombrix::OmbrixReactNativeSDKModule;
using ombrix::testing::MockOmbrixManager;
using platform::Dictionary;
using platform::Error;
using platform::PromiseRejection;
using platform::PromiseSettlement;
using platform::Value;
using ::testing::_;
using ::testing::InSequence;
using ::testing::Return;
using ::testing::StrictMock;

// This is the JavaScript-facing name the module is called by, not its class name; the event sink
// checks every event against it.
constexpr const char* kModule = "OmbrixReactNativeSDK";
// Upper bound on every wait, so a promise or event that never comes fails the test with an
// exception instead of hanging it.
constexpr auto kHangGuard = 60s;

// Lets expected values be written as JSON literals: boost.json parses the text, which is then
// converted to a platform Value.
Value json(const char* text) {
  return platform::valueFromJSON(boost::json::parse(text));
}

// Builds a platform Error in the SDK's domain, with the description OmbrixError gives that code
// and empty userInfo. Tests use it as a completion's error and to predict rejection messages.
Error ombrixError(OmbrixError::Code code) {
  return Error{std::string(OmbrixError::domain),
               code,
               std::string(OmbrixError(code).errorDescription()),
               {}};
}

class OmbrixReactNativeSDKModuleTest : public ::testing::Test {
protected:
  // The event sink may run on another thread. It records "event <name>" in the shared log, stores
  // the body under the mutex, and wakes awaitEvents. Then one module class is registered, whose
  // factory builds the module around the mock manager.
  void SetUp() override {
    context_ = platform::AppContext::create(
        [this](const std::string& module, const std::string& event, const Value& body) {
          std::lock_guard lock(mutex_);
          EXPECT_EQ(module, kModule);
          log_.push_back("event " + event);
          events_.emplace_back(event, body);
          sent_.notify_all();
        });
    context_->registerModules({platform::ModuleClass{
        "OmbrixReactNativeSDKModule",
        [this](std::shared_ptr<platform::AppContext> context) -> std::unique_ptr<platform::Module> {
          return std::make_unique<OmbrixReactNativeSDKModule>(std::move(context), manager_);
        },
        std::nullopt}});
  }
  // Destroys the modules while the mock and the mutex that the event sink locks still exist.
  void TearDown() override { context_->destroyModules(); }

  /// Calls an asynchronous function and waits for its promise to settle.
  PromiseSettlement call(const std::string& function, const std::vector<Value>& arguments = {}) {
    // The promise is shared and captured by value, so the callback owns it however late it runs.
    auto settled = std::make_shared<std::promise<PromiseSettlement>>();
    auto future = settled->get_future();
    context_->callAsync(kModule, function, arguments,
                        platform::Promise([this, settled](PromiseSettlement settlement) {
                          {
                            std::lock_guard lock(mutex_);
                            // Uses the same mutex and log as the event sink, so the log keeps the
                            // real order of settlements and events.
                            log_.emplace_back("promise");
                          }
                          settled->set_value(std::move(settlement));
                        }));
    // Throws after kHangGuard rather than block on get() forever.
    if (future.wait_for(kHangGuard) != std::future_status::ready)
      throw std::runtime_error("the promise of " + function + " never settled");
    return future.get();
  }

  platform::AppContext::SyncResult callSync(const std::string& function,
                                            const std::vector<Value>& arguments = {}) {
    // The result carries the returned value and, when the function threw, the error in thrown.
    return context_->callSync(kModule, function, arguments);
  }

  // On a rejection this adds a non-fatal failure and returns an empty Value, so the test carries
  // on and the comparison that follows fails too.
  static Value resolved(const PromiseSettlement& settlement) {
    if (const auto* value = std::get_if<Value>(&settlement))
      return *value;
    ADD_FAILURE() << "the promise did not resolve";
    return {};
  }
  // Returns a default PromiseRejection when the promise resolved, after recording the failure.
  static PromiseRejection rejected(const PromiseSettlement& settlement) {
    if (const auto* rejection = std::get_if<PromiseRejection>(&settlement))
      return *rejection;
    ADD_FAILURE() << "the promise was not rejected with a code";
    return {};
  }

  // Returns a copy taken under the lock, so callers never read events_ while the sink writes to
  // it.
  std::vector<std::pair<std::string, Value>> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  /// Waits until `count` events have been sent: a mock's work may go on after the promise.
  void awaitEvents(std::size_t count) {
    std::unique_lock lock(mutex_);
    // The predicate is checked under the lock before each wait and after each wakeup. Returns
    // false only when kHangGuard runs out with fewer than count events.
    if (!sent_.wait_for(lock, kHangGuard, [&] { return events_.size() >= count; }))
      throw std::runtime_error("the events never came");
  }
  std::vector<std::string> log() {
    std::lock_guard lock(mutex_);
    return log_;
  }
  // Keeps a strong reference in delegateKeeper_, so the returned reference stays valid after the
  // local shared pointer goes out of scope.
  ombrix::OmbrixDelegate& delegate() {
    auto current = manager_.delegate();
    if (!current)
      throw std::runtime_error("the module is not the manager's delegate");
    delegateKeeper_ = current;
    return *current;
  }

  // Declared first, so it is built before the context and destroyed after it. Being strict, it
  // makes every test that sets no expectation also check that the manager is never called.
  StrictMock<MockOmbrixManager> manager_;
  std::shared_ptr<platform::AppContext> context_;
  // Keeps the delegate that delegate() handed out alive for the rest of the test.
  std::shared_ptr<ombrix::OmbrixDelegate> delegateKeeper_;
  // Guards log_ and events_, which are written from whatever thread sends an event or settles a
  // promise.
  std::mutex mutex_;
  std::condition_variable sent_;
  // Entries are "promise" or "event <name>", in arrival order.
  std::vector<std::string> log_;
  std::vector<std::pair<std::string, Value>> events_;
};

// Eight events, six sync and fourteen async functions, which makes twenty functions. Every list is
// compared in order, and every async function must run on the framework queue.
TEST_F(OmbrixReactNativeSDKModuleTest, DeclaresItsNameEventsAndTwentyFunctions) {
  const auto* definition = context_->definition(kModule);
  ASSERT_NE(definition, nullptr);
  EXPECT_EQ(definition->events(),
            (std::vector<std::string>{"onRegister", "onRegisterError", "onMessage",
                                      "onNotificationClick", "onNotificationOpen", "onGatewayOpen",
                                      "onGatewayClosed", "onGatewayError"}));
  std::vector<std::string> sync;
  for (const auto& function : definition->syncFunctions())
    sync.push_back(function.name);
  std::vector<std::string> async;
  for (const auto& function : definition->asyncFunctions()) {
    async.push_back(function.name);
    // Names the failing function in the message.
    EXPECT_EQ(function.runOn, platform::RunOn::frameworkQueue) << function.name;
  }
  EXPECT_EQ(sync, (std::vector<std::string>{
                      "configure", "configureLocal", "setNotificationManagementMode",
                      "setExpoNotificationRelayEnabled", "setNotificationDisplayEnabled",
                      "setAutoClearBadgeEnabled"}));
  EXPECT_EQ(async, (std::vector<std::string>{"register", "acquireToken", "registerWithToken",
                                             "getDeviceToken", "getDeviceId", "getDeviceInfo",
                                             "updateDeviceInfo", "reportStatistics",
                                             "checkPermissionStatus", "setBadge", "clearBadge",
                                             "getBadge", "connectGateway", "disconnectGateway"}));
}

// No delegateKeeper_ is taken here, so once destroyModules releases the module, nothing keeps the
// manager's delegate alive.
TEST_F(OmbrixReactNativeSDKModuleTest, IsTheManagersDelegateUntilReleased) {
  ASSERT_TRUE(manager_.delegate());
  context_->destroyModules();
  EXPECT_FALSE(manager_.delegate()) << "the manager holds the module's delegate side weakly";
}

// InSequence makes the four calls strictly ordered: each configure is followed by enabling
// tracking before the next configure may come.
TEST_F(OmbrixReactNativeSDKModuleTest, ConfigureConfiguresThenEnablesTracking) {
  {
    InSequence order;
    EXPECT_CALL(manager_, configure("app", "key", "https://push.test/api/v1"));
    EXPECT_CALL(manager_, enableAutomaticNotificationTracking());
    EXPECT_CALL(manager_, configure("app", "key", ""));
    EXPECT_CALL(manager_, enableAutomaticNotificationTracking());
  }
  EXPECT_FALSE(
      callSync("configure",
               {json(R"({"appId":"app","appKey":"key","baseURL":"https://push.test/api/v1"})")})
          .thrown);
  // A baseURL of 7 reaches the manager as "", which matches the third expectation.
  EXPECT_FALSE(
      callSync("configure", {json(R"({"appId":"app","appKey":"key","baseURL":7})")}).thrown)
      << "a base URL that is no text is passed as empty text";
}

// Each options object lacks appId or appKey as text: one key is missing, of another type, null, or
// both are absent. With no expectations set, the strict mock fails if configure reaches the
// manager.
TEST_F(OmbrixReactNativeSDKModuleTest, ConfigureWithoutTextAppIdAndAppKeyThrowsAndCallsNothing) {
  for (const char* options :
       {R"({"appId":"app"})", R"({"appKey":"key"})", R"({"appId":1,"appKey":"key"})",
        R"({"appId":"app","appKey":null})", R"({})"}) {
    const auto thrown = callSync("configure", {json(options)}).thrown;
    ASSERT_TRUE(thrown) << options;
    EXPECT_EQ(thrown->domain, "OmbrixReactNativeSDK");
    // Code -1 marks configure's argument failure; setNotificationManagementMode uses -2.
    EXPECT_EQ(thrown->code, -1);
    EXPECT_EQ(thrown->localizedDescription, "configure requires appId + appKey");
    // The message is also placed in userInfo under NSLocalizedDescription.
    EXPECT_EQ(*thrown->userInfo.find(std::string_view("NSLocalizedDescription")),
              Value("configure requires appId + appKey"));
  }
}

TEST_F(OmbrixReactNativeSDKModuleTest, ConfigureLocalAsksForTokenAcquisitionOnly) {
  EXPECT_CALL(manager_, configureForTokenAcquisition());
  EXPECT_FALSE(callSync("configureLocal").thrown);
}

struct ModeCase {
  const char* given;
  // An empty optional means the text must be refused.
  std::optional<OmbrixNotificationManagementMode> mode; // absent: refused
};

// Matching ignores case but not surrounding text: "Active" and "PASSIVE" are accepted, while
// "active " with a trailing space, "off" and "" throw.
TEST_F(OmbrixReactNativeSDKModuleTest, ManagementModeIgnoresCaseAndRefusesAnythingElse) {
  const std::vector<ModeCase> cases{{"active", OmbrixNotificationManagementMode::active},
                                    {"Active", OmbrixNotificationManagementMode::active},
                                    {"PASSIVE", OmbrixNotificationManagementMode::passive},
                                    {"passive", OmbrixNotificationManagementMode::passive},
                                    {"off", std::nullopt},
                                    {"", std::nullopt},
                                    {"active ", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    // Active sets the mode and then enables tracking; passive sets it and then disables tracking.
    // A refused mode sets no expectation, so the strict mock fails if it reaches the manager.
    if (c.mode == OmbrixNotificationManagementMode::active) {
      InSequence order;
      EXPECT_CALL(manager_, setNotificationManagementMode(*c.mode));
      EXPECT_CALL(manager_, enableAutomaticNotificationTracking());
    } else if (c.mode) {
      InSequence order;
      EXPECT_CALL(manager_, setNotificationManagementMode(*c.mode));
      EXPECT_CALL(manager_, disableAutomaticNotificationTracking());
    }
    const auto thrown = callSync("setNotificationManagementMode", {Value(c.given)}).thrown;
    // Throws exactly when no mode is expected.
    EXPECT_EQ(thrown.has_value(), !c.mode);
    if (thrown) {
      EXPECT_EQ(thrown->domain, "OmbrixReactNativeSDK");
      EXPECT_EQ(thrown->code, -2);
      EXPECT_EQ(thrown->localizedDescription, "mode must be 'active' or 'passive'");
    }
    ::testing::Mock::VerifyAndClearExpectations(&manager_);
  }
}

TEST_F(OmbrixReactNativeSDKModuleTest, SwitchesThatDoNothingAndTheDisplaySwitchLogLine) {
  // These two switches return null. With no expectations set, they may call nothing on the
  // manager.
  for (const char* function : {"setExpoNotificationRelayEnabled", "setAutoClearBadgeEnabled"})
    for (bool enabled : {true, false})
      EXPECT_EQ(callSync(function, {Value(enabled)}).value, Value()) << function;
  for (bool enabled : {true, false}) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(callSync("setNotificationDisplayEnabled", {Value(enabled)}).value, Value());
    const auto text = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(text.find(std::string("[OmbrixReactNativeSDK] setNotificationDisplayEnabled(") +
                        (enabled ? "true" : "false") + ") is a no-op on iOS\n"),
              std::string::npos)
        << text;
  }
}

// token and error are passed to the manager's completion. storedDeviceId is what getDeviceId
// returns once a token has arrived.
struct TokenCase {
  std::optional<std::string> token;
  std::optional<Error> error;
  std::optional<std::string> storedDeviceId;
  const char* expected; // JSON of the resolution, or the rejection's message
};

TEST_F(OmbrixReactNativeSDKModuleTest, RegisterSettlesFromTheManagersCompletion) {
  // Cases: a token with a stored id, a token with no stored id (deviceId ""), an SDK error, an
  // error from another domain, and a completion with neither token nor error.
  const std::vector<TokenCase> cases{
      {"abcd", std::nullopt, "42", R"({"token":"abcd","deviceId":"42","vendor":"apns"})"},
      {"abcd", std::nullopt, std::nullopt, R"({"token":"abcd","deviceId":"","vendor":"apns"})"},
      {std::nullopt, ombrixError(OmbrixError::registrationInProgress), std::nullopt, "E_REGISTER"},
      {std::nullopt, Error{"NSCocoaErrorDomain", 3010, "no push here", {}}, std::nullopt,
       "E_REGISTER"},
      {std::nullopt, std::nullopt, std::nullopt, "E_REGISTER"},
  };
  for (const auto& c : cases) {
    // The mock completes synchronously inside the call. Capturing c by reference works because
    // call() waits for the promise before the loop moves on.
    EXPECT_CALL(manager_, registerForPushNotifications(_))
        .WillOnce([&](const OmbrixManager::TokenCompletion& completion) {
          completion(c.token, c.error);
        });
    // getDeviceId is expected only after a token, so a failed registration must not look it up.
    if (c.token)
      EXPECT_CALL(manager_, getDeviceId()).WillOnce(Return(c.storedDeviceId));
    const auto settlement = call("register");
    if (c.token) {
      EXPECT_EQ(resolved(settlement), json(c.expected));
    } else {
      const auto rejection = rejected(settlement);
      EXPECT_EQ(rejection.code, "E_REGISTER");
      EXPECT_EQ(rejection.message,
                c.error ? c.error->localizedDescription : "Unknown failure: no token returned");
    }
    ::testing::Mock::VerifyAndClearExpectations(&manager_);
  }
}

// Unlike register, the resolution has no deviceId and getDeviceId is never expected. Failures use
// E_ACQUIRE_TOKEN, and the expected text is unused for them.
TEST_F(OmbrixReactNativeSDKModuleTest, AcquireTokenSettlesFromTheManagersCompletion) {
  const std::vector<TokenCase> cases{
      {"beef", std::nullopt, std::nullopt, R"({"token":"beef","vendor":"apns"})"},
      {std::nullopt, ombrixError(OmbrixError::permissionDenied), std::nullopt, ""},
      {std::nullopt, std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    EXPECT_CALL(manager_, acquirePushToken(_))
        .WillOnce([&](const OmbrixManager::TokenCompletion& completion) {
          completion(c.token, c.error);
        });
    const auto settlement = call("acquireToken");
    if (c.token) {
      EXPECT_EQ(resolved(settlement), json(c.expected));
    } else {
      const auto rejection = rejected(settlement);
      EXPECT_EQ(rejection.code, "E_ACQUIRE_TOKEN");
      EXPECT_EQ(rejection.message,
                c.error ? c.error->localizedDescription : "Unknown failure: no token returned");
    }
    ::testing::Mock::VerifyAndClearExpectations(&manager_);
  }
}

TEST_F(OmbrixReactNativeSDKModuleTest, RegisterWithTokenLowerCasesTheVendorAndRefusesOthers) {
  // "FCM" must reach the manager as "fcm", while the token passes unchanged.
  EXPECT_CALL(manager_, registerDevice("TOKEN-as-given", std::optional<std::string>("fcm"), _))
      .WillOnce([](auto&&, auto&&, const OmbrixManager::DeviceIdCompletion& completion) {
        completion("42", std::nullopt);
      });
  EXPECT_EQ(resolved(call("registerWithToken", {Value("TOKEN-as-given"), Value("FCM")})),
            json(R"({"deviceId":"42"})"));

  // A call with token "t" matches no expectation, so these vendors must be rejected before
  // reaching the manager. The refused ones are an unknown name, an empty name, a trailing space
  // and an older name.
  for (const char* vendor : {"apple", "", "apns ", "gcm"}) {
    const auto rejection = rejected(call("registerWithToken", {Value("t"), Value(vendor)}));
    EXPECT_EQ(rejection.code, "E_INVALID_VENDOR");
    EXPECT_EQ(rejection.message,
              "vendor must be one of: apns, fcm, hms, honor, meizu, oppo, vivo, xiaomi");
  }
}

TEST_F(OmbrixReactNativeSDKModuleTest, RegisterWithTokenTakesEveryListedVendor) {
  // Each accepted vendor reaches registerDevice, including "Xiaomi" in mixed case. The manager's
  // unauthorized error becomes an E_REGISTER rejection carrying that error's description.
  for (const char* vendor : {"apns", "fcm", "hms", "honor", "meizu", "oppo", "vivo", "Xiaomi"}) {
    EXPECT_CALL(manager_, registerDevice("t", _, _))
        .WillOnce([](auto&&, auto&&, const OmbrixManager::DeviceIdCompletion& completion) {
          completion(std::nullopt, ombrixError(OmbrixError::unauthorized));
        });
    const auto rejection = rejected(call("registerWithToken", {Value("t"), Value(vendor)}));
    EXPECT_EQ(rejection.code, "E_REGISTER") << vendor;
    EXPECT_EQ(rejection.message, OmbrixError(OmbrixError::unauthorized).errorDescription());
    ::testing::Mock::VerifyAndClearExpectations(&manager_);
  }
}

TEST_F(OmbrixReactNativeSDKModuleTest, PromiseAndEventFollowTheManagersOrder) {
  // The manager completes a token request before it tells its delegate, and tells its delegate
  // of an outside token's registration before it completes: the bridge moves neither.
  EXPECT_CALL(manager_, registerForPushNotifications(_))
      .WillOnce([this](const OmbrixManager::TokenCompletion& completion) {
        // Promise first, then event.
        completion("aa", std::nullopt);
        delegate().didRegisterWithToken(manager_, "aa");
      });
  EXPECT_CALL(manager_, registerDevice("bb", _, _))
      .WillOnce([this](auto&&, auto&&, const OmbrixManager::DeviceIdCompletion& completion) {
        // Event first, then promise.
        delegate().didRegisterWithToken(manager_, "bb");
        completion("9", std::nullopt);
      });
  // Both the register resolution and each onRegister body carry a device id, so every lookup
  // returns "9".
  EXPECT_CALL(manager_, getDeviceId()).WillRepeatedly(Return("9"));
  (void)call("register");
  // The first onRegister may arrive after its promise settles. Waiting for it keeps the log order
  // fixed before the second call starts.
  awaitEvents(1);
  (void)call("registerWithToken", {Value("bb"), Value("hms")});
  EXPECT_EQ(log(), (std::vector<std::string>{"promise", "event onRegister", "event onRegister",
                                             "promise"}));
  const auto sent = events();
  ASSERT_EQ(sent.size(), 2U);
  // The vendor is apns even though hms was registered.
  EXPECT_EQ(sent[1].second, json(R"({"token":"bb","deviceId":"9","vendor":"apns"})"))
      << "the event names apns whatever vendor was registered";
}

TEST_F(OmbrixReactNativeSDKModuleTest, GettersAnswerWhatTheManagerHas) {
  // The two actions are used in order: no token resolves null, then a token resolves as text.
  EXPECT_CALL(manager_, getDeviceToken()).WillOnce(Return(std::nullopt)).WillOnce(Return("00ff"));
  EXPECT_EQ(resolved(call("getDeviceToken")), Value());
  EXPECT_EQ(resolved(call("getDeviceToken")), Value("00ff"));
  EXPECT_CALL(manager_, getDeviceId()).WillOnce(Return(std::nullopt)).WillOnce(Return("42"));
  EXPECT_EQ(resolved(call("getDeviceId")), Value());
  EXPECT_EQ(resolved(call("getDeviceId")), Value("42"));
  EXPECT_CALL(manager_, getCurrentBadgeNumber()).WillOnce(Return(7));
  EXPECT_EQ(resolved(call("getBadge")), Value(7));
  // The fields are positional. The key list checks the order the module writes them in, and the
  // JSON comparison checks their values.
  EXPECT_CALL(manager_, getDeviceInfo())
      .WillOnce(Return(ombrix::DeviceInfo{"ios", "apns", "production", "im.velnor.dev", "Apple",
                                          "iPhone15,2", "17.4", "1.2.0", "Velnor/1.2.0"}));
  const auto info = resolved(call("getDeviceInfo"));
  ASSERT_TRUE(info.isDictionary());
  std::vector<std::string> keys;
  for (const auto& [key, value] : *info.asDictionary())
    keys.push_back(*key.asText());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"platform", "channel", "pushEnvironment", "bundleId", "brand",
                                      "model", "systemVersion", "appVersion", "userAgent"}));
  EXPECT_EQ(info, json(R"({"platform":"ios","channel":"apns","pushEnvironment":"production",
      "bundleId":"im.velnor.dev","brand":"Apple","model":"iPhone15,2","systemVersion":"17.4",
      "appVersion":"1.2.0","userAgent":"Velnor/1.2.0"})"));
}

// Each resolves null right after the manager call, without waiting for any completion.
TEST_F(OmbrixReactNativeSDKModuleTest, WorkThatRunsOnResolvesAtOnceWithNull) {
  EXPECT_CALL(manager_, updateDeviceInfo());
  EXPECT_EQ(resolved(call("updateDeviceInfo")), Value());
  EXPECT_CALL(manager_, reportStatistics());
  EXPECT_EQ(resolved(call("reportStatistics")), Value());
  EXPECT_CALL(manager_, disconnectWebSocket());
  EXPECT_EQ(resolved(call("disconnectGateway")), Value());
}

// A missing token and an empty token are both refused. connectWebSocket has no expectation until
// the third call, so a refusal must not connect.
TEST_F(OmbrixReactNativeSDKModuleTest, ConnectGatewayNeedsAStoredToken) {
  EXPECT_CALL(manager_, getDeviceToken())
      .WillOnce(Return(std::nullopt))
      .WillOnce(Return(""))
      .WillOnce(Return("abcd"));
  for (int refused = 0; refused < 2; ++refused) {
    const auto rejection = rejected(call("connectGateway"));
    EXPECT_EQ(rejection.code, "E_GATEWAY");
    EXPECT_EQ(rejection.message, "device token is required before connecting gateway");
  }
  EXPECT_CALL(manager_, connectWebSocket());
  EXPECT_EQ(resolved(call("connectGateway")), Value());
}

TEST_F(OmbrixReactNativeSDKModuleTest, BadgeChangesSettleFromTheirCompletion) {
  // -1 is rejected before the manager is called, since setBadgeNumber has no expectation yet. 0 is
  // allowed and resolves true.
  const auto rejection = rejected(call("setBadge", {Value(-1)}));
  EXPECT_EQ(rejection.code, "E_BADGE");
  EXPECT_EQ(rejection.message, "badge count must be >= 0");

  EXPECT_CALL(manager_, setBadgeNumber(0, _))
      .WillOnce([](auto, const OmbrixManager::BadgeCompletion& done) { done(std::nullopt); });
  EXPECT_EQ(resolved(call("setBadge", {Value(0)})), Value(true));
  EXPECT_CALL(manager_, setBadgeNumber(5, _))
      .WillOnce([](auto, const OmbrixManager::BadgeCompletion& done) {
        done(Error{"UNErrorDomain", 1, "badge refused", {}});
      });
  const auto refused = rejected(call("setBadge", {Value(5)}));
  EXPECT_EQ(refused.code, "E_BADGE");
  EXPECT_EQ(refused.message, "badge refused");

  // The two actions are used in order by the two clearBadge calls: success, then the error's
  // description as the message.
  EXPECT_CALL(manager_, clearBadge(_))
      .WillOnce([](const OmbrixManager::BadgeCompletion& done) { done(std::nullopt); })
      .WillOnce([](const OmbrixManager::BadgeCompletion& done) {
        done(Error{"UNErrorDomain", 1, "badge refused", {}});
      });
  EXPECT_EQ(resolved(call("clearBadge")), Value(true));
  EXPECT_EQ(rejected(call("clearBadge")).message, "badge refused");
}

TEST_F(OmbrixReactNativeSDKModuleTest, PermissionStatusIsNamed) {
  // The permission status is resolved as a name, not a number.
  EXPECT_CALL(manager_, checkPushPermissionStatus(_))
      .WillOnce([](const OmbrixManager::PermissionCompletion& done) {
        done(platform::AuthorizationStatus::authorized);
      });
  EXPECT_EQ(resolved(call("checkPermissionStatus")), Value("authorized"));
  // 0 to 4 have names. 5 and -1, like any value outside that range in this table, give "unknown".
  const std::vector<std::pair<std::int64_t, const char*>> names{
      {0, "notDetermined"}, {1, "denied"},  {2, "authorized"}, {3, "provisional"},
      {4, "ephemeral"},     {5, "unknown"}, {-1, "unknown"}};
  for (const auto& [status, name] : names)
    EXPECT_EQ(OmbrixReactNativeSDKModule::normalizePermissionStatus(status), name) << status;
}

// A missing stored id gives onRegister a deviceId of "". The module implements five optional
// callbacks, but not the device-info or permission ones. All events are compared without
// awaitEvents, so each callback must send its event before it returns.
TEST_F(OmbrixReactNativeSDKModuleTest, DelegateCallbacksBecomeEvents) {
  EXPECT_CALL(manager_, getDeviceId()).WillOnce(Return(std::nullopt));
  auto& sink = delegate();
  sink.didRegisterWithToken(manager_, "abcd");
  sink.didFailWithError(manager_, ombrixError(OmbrixError::timeout));
  const Dictionary userInfo{{"aps", json(R"({"alert":{"title":"T","body":"B"}})")},
                            {"push_log_id", "7"}};
  sink.didReceiveNotification(manager_, userInfo);
  ASSERT_TRUE(sink.implements<ombrix::OmbrixDelegate::DidClickNotification>());
  ASSERT_TRUE(sink.implements<ombrix::OmbrixDelegate::DidOpenNotification>());
  ASSERT_TRUE(sink.implements<ombrix::OmbrixDelegate::GatewayDidOpen>());
  ASSERT_TRUE(sink.implements<ombrix::OmbrixDelegate::GatewayDidClose>());
  ASSERT_TRUE(sink.implements<ombrix::OmbrixDelegate::GatewayDidFail>());
  EXPECT_FALSE(sink.implements<ombrix::OmbrixDelegate::DidUpdateDeviceInfo>());
  EXPECT_FALSE(sink.implements<ombrix::OmbrixDelegate::DidChangePermissionStatus>());
  sink.implementation<ombrix::OmbrixDelegate::DidClickNotification>()->didClickNotification(
      manager_, userInfo);
  sink.implementation<ombrix::OmbrixDelegate::DidOpenNotification>()->didOpenNotification(manager_,
                                                                                          userInfo);
  sink.implementation<ombrix::OmbrixDelegate::GatewayDidOpen>()->gatewayDidOpen(manager_);
  auto* closed = sink.implementation<ombrix::OmbrixDelegate::GatewayDidClose>();
  // A close without a reason sends only the code; with a reason, the reason is added.
  closed->gatewayDidClose(manager_, 1006, std::nullopt);
  closed->gatewayDidClose(manager_, 4001, std::string("revoked"));
  sink.implementation<ombrix::OmbrixDelegate::GatewayDidFail>()->gatewayDidFailWithError(
      manager_, Error{"NSURLErrorDomain", -1004, "Could not connect to the server.", {}});

  // Title and body come from aps.alert. aps is left out of data here because its alert is a map,
  // and push_log_id appears both as pushLogId and in data.
  const auto message = json(R"({"vendor":"apns","title":"T","body":"B","messageId":null,
      "pushLogId":"7","dedupKey":null,"data":{"push_log_id":"7"}})");
  // Error events carry an E_ code and the error's description; onGatewayOpen carries connected
  // true.
  const std::vector<std::pair<std::string, Value>> expected{
      {"onRegister", json(R"({"token":"abcd","deviceId":"","vendor":"apns"})")},
      {"onRegisterError",
       Value(Dictionary{
           {"code", "E_REGISTER"},
           {"message", std::string(OmbrixError(OmbrixError::timeout).errorDescription())}})},
      {"onMessage", message},
      {"onNotificationClick", message},
      {"onNotificationOpen", message},
      {"onGatewayOpen", json(R"({"connected":true})")},
      {"onGatewayClosed", json(R"({"code":1006})")},
      {"onGatewayClosed", json(R"({"code":4001,"reason":"revoked"})")},
      {"onGatewayError",
       json(R"({"code":"E_GATEWAY","message":"Could not connect to the server."})")},
  };
  EXPECT_EQ(events(), expected);
}

struct MessageCase {
  const char* name;
  Dictionary userInfo;
  const char* expected;
};

// In these cases, values in data become text: numbers keep every digit, and true becomes "true". A
// map aps becomes its description text when its alert is text, and is left out when its alert is a
// map. Entries whose key is not text are skipped. A top-level title stays in data without becoming
// the title, and a messageId that is not text becomes null. An empty payload gives all nulls and
// an empty data map.
TEST(OmbrixReactNativeSDKNormalizeMessageTest, BuildsTheNotificationPayload) {
  const std::vector<MessageCase> cases{
      {"text alert and a numeric push log id",
       Dictionary{{"aps", json(R"({"alert":"Hi"})")}, {"push_log_id", 42}},
       R"({"vendor":"apns","title":null,"body":null,"messageId":null,"pushLogId":"42",
           "dedupKey":null,"data":{"aps":"{alert = Hi}","push_log_id":"42"}})"},
      {"a fractional push log id keeps every digit",
       Dictionary{{"push_log_id", 1234567.5}, {"ratio", 0.1}},
       R"({"vendor":"apns","title":null,"body":null,"messageId":null,"pushLogId":"1234567.5",
           "dedupKey":null,"data":{"push_log_id":"1234567.5","ratio":"0.1"}})"},
      {"alert map, message id, top-level title kept as data",
       Dictionary{{"apns-id", "A-1"},
                  {"aps", json(R"({"alert":{"title":"T","body":"B"},"badge":3})")},
                  {"title", "X"},
                  {"dedup_key", "k"}},
       R"({"vendor":"apns","title":"T","body":"B","messageId":"A-1","pushLogId":null,
           "dedupKey":"k","data":{"apns-id":"A-1","title":"X","dedup_key":"k"}})"},
      {"alert map whose title and body are no text",
       Dictionary{{"aps", json(R"({"alert":{"title":1}})")}},
       R"({"vendor":"apns","title":null,"body":null,"messageId":null,"pushLogId":null,
           "dedupKey":null,"data":{}})"},
      {"aps as text, a message id that is no text, entries with other keys skipped",
       Dictionary{{"aps", "loose"}, {"apns-id", 5}, {Value(1), "one"}, {"flag", true}},
       R"({"vendor":"apns","title":null,"body":null,"messageId":null,"pushLogId":null,
           "dedupKey":null,"data":{"aps":"loose","apns-id":"5","flag":"true"}})"},
      {"empty", Dictionary{},
       R"({"vendor":"apns","title":null,"body":null,"messageId":null,"pushLogId":null,
           "dedupKey":null,"data":{}})"},
  };
  // normalizeMessage's result is wrapped in a Value so it can be compared with the parsed JSON.
  for (const auto& c : cases)
    EXPECT_EQ(Value(OmbrixReactNativeSDKModule::normalizeMessage(c.userInfo)), json(c.expected))
        << c.name;
}

} // namespace
