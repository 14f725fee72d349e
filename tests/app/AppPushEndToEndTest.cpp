// The whole app end to end, driven only through its console, against a fake push service and
// gateway behind one TLS endpoint made for the run: configuration, registration, notifications
// in the foreground and tapped, the badge, the gateway across lifecycle moves and a refused app
// key, termination with pending statistics (the last report sent once and awaited, within a
// bound, and so the report that a tap started just before the end, however long the queue), a
// restart, what the device keeps across restarts, and the same with the service down.
#include "ombrix-sdk/OmbrixError.h"
#include "tests/app/AppConsole.h"
#include "tests/app/PushServiceFront.h"
#include "tests/app/TestFolder.h"
#include "tests/support/FakeGateway.h"
#include "tests/support/FakePushService.h"
#include "tests/support/TestPKI.h"

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <ostream>
#include <set>
#include <thread>

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using velnor::testing::AppConsole;
using velnor::testing::FakeGateway;
using velnor::testing::FakePushService;
using velnor::testing::PushServiceFront;
using velnor::testing::RecordedRequest;
using velnor::testing::Reply;
using velnor::testing::TestPKI;

constexpr const char* kAppId = "app-e2e";
constexpr const char* kAppKey = "key-e2e";
constexpr std::int64_t kDeviceId = 4242;

/// A device record in the push service's envelope.
std::string registrationReply(const std::string& token) {
  json::object record{{"id", kDeviceId},
                      {"app_id", 7},
                      {"token", token},
                      {"platform", "ios"},
                      {"channel", "apns"},
                      {"status", 1},
                      {"created_at", "2026-01-01T00:00:00Z"},
                      {"updated_at", "2026-01-01T00:00:00Z"}};
  return json::serialize(json::object{{"code", 0}, {"message", "ok"}, {"data", record}});
}

bool isDeviceRegistration(const RecordedRequest& request) {
  return request.method == "POST" &&
         request.target == std::string("/api/v1/apps/") + kAppId + "/devices";
}

bool isStatisticsReport(const RecordedRequest& request) {
  return request.method == "POST" &&
         request.target == std::string("/api/v1/apps/") + kAppId + "/push/statistics/report";
}

/// (push_log_id, event) of statistics events, in order.
using ReportedEvents = std::vector<std::pair<std::int64_t, std::string>>;

/// (push_log_id, event) of every event in a statistics report.
ReportedEvents reported(const RecordedRequest& request) {
  ReportedEvents events;
  const auto body = json::parse(request.body);
  for (const auto& event : body.at("statistics").as_array())
    events.emplace_back(event.at("push_log_id").to_number<std::int64_t>(),
                        std::string(event.at("event").as_string()));
  return events;
}

/// What the fake service answers when a test does not say otherwise.
Reply serviceReply(const RecordedRequest& request) {
  if (isDeviceRegistration(request))
    return Reply::json(
        200, registrationReply(std::string(json::parse(request.body).at("token").as_string())));
  return Reply::json(200, R"({"code":0,"message":"ok"})");
}

json::object notification(std::int64_t pushLogId, const std::string& title) {
  return json::object{
      {"aps", {{"alert", {{"title", title}, {"body", "body of " + title}}}}},
      {"push_log_id", std::to_string(pushLogId)},
      {"dedup_key", "dedup-" + std::to_string(pushLogId)},
  };
}

class AppPushEndToEndTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Makes the run's authority and names it in SSL_CERT_FILE, which the app inherits.
    auto& pki = TestPKI::shared();
    service_ = std::make_unique<FakePushService>();
    service_->setResponder(serviceReply);
    gateway_ = std::make_unique<FakeGateway>();
    front_ = std::make_unique<PushServiceFront>(pki.trusted(), service_->port(), gateway_->port());
    data_ = velnor::testing::freshTestFolder("velnor-push-e2e");
  }
  void TearDown() override { fs::remove_all(data_); }

  std::unique_ptr<AppConsole> start() {
    auto app = std::make_unique<AppConsole>(std::vector<std::string>{
        VELNOR_BINARY, "--data", data_.string(), "--package", VELNOR_PACKAGE});
    app->await([](const json::object& line) { return line.contains("host"); }, 0,
               "the host's start");
    return app;
  }

  void configure(AppConsole& app) {
    const auto answer = app.call(
        "OmbrixReactNativeSDK.configure",
        {json::object{{"appId", kAppId}, {"appKey", kAppKey}, {"baseURL", front_->baseURL()}}});
    ASSERT_TRUE(answer.contains("return")) << json::serialize(answer);
  }

  /// Registers the device: reports need its token.
  static void registerDevice(AppConsole& app) {
    const auto answer = app.call("OmbrixReactNativeSDK.register");
    ASSERT_TRUE(answer.contains("resolve")) << json::serialize(answer);
  }

  /// The user dismisses notification `pushLogId`: a click is queued.
  static void queueClick(AppConsole& app, std::int64_t pushLogId) {
    const auto mark = app.size();
    app.os("respond", {{"userInfo", notification(pushLogId, "Tap")}, {"action", "dismiss"}});
    app.awaitEvent("onNotificationClick", mark);
  }

  /// Starts the app again, queues a click on `pushLogId` and asks for a report: it carries
  /// `expected`, the events the run before left queued and then that click.
  void expectReportAfterARestart(std::int64_t pushLogId,
                                 std::vector<std::pair<std::int64_t, std::string>> expected) {
    auto app = start();
    configure(*app);
    queueClick(*app, pushLogId);
    const auto seen = service_->requests().size();
    EXPECT_EQ(app->call("OmbrixReactNativeSDK.reportStatistics").at("resolve"), nullptr);
    expected.emplace_back(pushLogId, "click");
    EXPECT_EQ(reported(awaitRequest(isStatisticsReport, seen)), expected);
    EXPECT_EQ(app->finish(), 0);
  }

  /// Queues `count` statistics events with taps on notifications from `firstPushLogId` on, opened
  /// (a click and an open each) and, for an odd count, a last one dismissed (a click). The taps go
  /// out in one burst, which the app reads at its own pace, and then every answer is awaited.
  /// Returns the events in the order queued.
  static ReportedEvents queueTaps(AppConsole& app, std::int64_t firstPushLogId, std::size_t count) {
    ReportedEvents queued;
    std::set<std::int64_t> unanswered;
    const auto mark = app.size();
    for (auto pushLogId = firstPushLogId; queued.size() < count; ++pushLogId) {
      const bool opened = count - queued.size() >= 2;
      unanswered.insert(app.send({{"os", "respond"},
                                  {"userInfo", notification(pushLogId, "Tap")},
                                  {"action", opened ? "default" : "dismiss"}}));
      queued.emplace_back(pushLogId, "click");
      if (opened)
        queued.emplace_back(pushLogId, "open");
    }
    std::vector<std::string> refused;
    app.await(
        [&](const json::object& line) {
          const auto* id = line.if_contains("id");
          if (id != nullptr && id->is_int64() && unanswered.erase(id->as_int64()) == 1) {
            const auto* ok = line.if_contains("ok");
            if (ok == nullptr || *ok != json::value(true))
              refused.push_back(json::serialize(line));
          }
          return unanswered.empty();
        },
        mark, "the answers to the taps");
    EXPECT_TRUE(refused.empty()) << refused.size() << " taps failed, the first: " << refused[0];
    return queued;
  }

  /// Ends the app with end of input when `signal` is 0, else with that signal; returns its exit
  /// status.
  static int endApp(AppConsole& app, int signal) {
    if (signal == 0)
      return app.finish();
    app.signal(signal);
    return app.awaitExit();
  }

  /// The simulated device's own push token, as hex.
  static std::string deviceToken(AppConsole& app) {
    return std::string(app.os("apns").at("token").as_string());
  }

  /// Requests of the fake service that `filter` keeps.
  std::vector<RecordedRequest> requests(bool (*filter)(const RecordedRequest&)) const {
    std::vector<RecordedRequest> kept;
    for (auto& request : service_->requests())
      if (filter(request))
        kept.push_back(request);
    return kept;
  }

  /// Waits until the service has read a request that `filter` keeps after the first `seen`
  /// requests; returns it.
  RecordedRequest awaitRequest(const std::function<bool(const RecordedRequest&)>& filter,
                               std::size_t seen) {
    for (std::size_t count = seen + 1;; ++count) {
      const auto all = service_->waitForRequests(count);
      if (filter(all[count - 1]))
        return all[count - 1];
    }
  }

  std::unique_ptr<FakePushService> service_;
  std::unique_ptr<FakeGateway> gateway_;
  std::unique_ptr<PushServiceFront> front_;
  fs::path data_;
};

TEST_F(AppPushEndToEndTest, ConfigureRegisterNotifyTapBadgeLifecycleRefusalTerminateRestart) {
  auto app = start();
  configure(*app);
  const auto token = deviceToken(*app);
  ASSERT_EQ(token.size(), 64U);

  // Register: the promise settles, then "onRegister", then the gateway opens.
  const auto registerId =
      app->send({{"call", "OmbrixReactNativeSDK.register"}, {"args", json::array{}}});
  const auto answer = app->awaitAnswer(registerId);
  const auto registered = app->awaitEvent("onRegister");
  EXPECT_LT(answer, registered) << "the promise settles before the event";
  const auto expected =
      json::object{{"token", token}, {"deviceId", std::to_string(kDeviceId)}, {"vendor", "apns"}};
  EXPECT_EQ(app->line(answer).at("resolve"), expected);
  EXPECT_EQ(app->line(registered).at("body"), expected);
  const auto registration = requests(isDeviceRegistration).at(0);
  EXPECT_EQ(registration.header("X-App-Key"), kAppKey);
  EXPECT_EQ(registration.header("User-Agent"), "OmbrixSDK/1.4.0");
  EXPECT_EQ(json::parse(registration.body).at("token"), json::value(token));
  app->awaitEvent("onGatewayOpen", registered);
  gateway_->waitForOpen(0);
  EXPECT_EQ(gateway_->target(0),
            std::string("/ws?appid=") + kAppId + "&appkey=" + kAppKey + "&token=" + token);

  // A notification in the foreground: "onMessage", presented with banner, sound and badge.
  auto mark = app->size();
  const auto presented = app->os("present", {{"userInfo", notification(1001, "Hello")}});
  EXPECT_EQ(presented.at("ok"), true);
  EXPECT_EQ(presented.at("options"), (json::array{"badge", "sound", "banner"}));
  const auto message = app->line(app->awaitEvent("onMessage", mark)).at("body").as_object();
  EXPECT_EQ(message.at("title"), "Hello");
  EXPECT_EQ(message.at("body"), "body of Hello");
  EXPECT_EQ(message.at("pushLogId"), "1001");
  EXPECT_EQ(message.at("dedupKey"), "dedup-1001");
  EXPECT_EQ(message.at("vendor"), "apns");

  // The user opens it: received, click, open, in that order; both statistics are reported.
  mark = app->size();
  EXPECT_EQ(app->os("respond", {{"userInfo", notification(1001, "Hello")}, {"action", "default"}})
                .at("ok"),
            true);
  const auto received = app->awaitEvent("onMessage", mark);
  const auto click = app->awaitEvent("onNotificationClick", mark);
  const auto open = app->awaitEvent("onNotificationOpen", mark);
  EXPECT_LT(received, click);
  EXPECT_LT(click, open);
  EXPECT_EQ(app->line(open).at("body").at("pushLogId"), "1001");
  auto seen = service_->requests().size();
  EXPECT_EQ(app->call("OmbrixReactNativeSDK.reportStatistics").at("resolve"), nullptr);
  const auto report = awaitRequest(isStatisticsReport, seen);
  EXPECT_EQ(reported(report),
            (std::vector<std::pair<std::int64_t, std::string>>{{1001, "click"}, {1001, "open"}}));
  EXPECT_EQ(json::parse(report.body).at("device_token"), json::value(token));

  // The badge, set and read back, and on the device.
  EXPECT_EQ(app->call("OmbrixReactNativeSDK.setBadge", {5}).at("resolve"), true);
  EXPECT_EQ(app->call("OmbrixReactNativeSDK.getBadge").at("resolve"), 5);
  EXPECT_EQ(app->os("state").at("badge"), 5);
  EXPECT_EQ(app->call("OmbrixReactNativeSDK.setBadge", {-1}).at("reject"),
            (json::object{{"code", "E_BADGE"}, {"message", "badge count must be >= 0"}}));

  // Resigning closes the gateway (going away), becoming active opens a new connection.
  mark = app->size();
  app->os("lifecycle", {{"event", "willResignActive"}});
  EXPECT_EQ(gateway_->waitForEnd(0), 1001);
  app->os("lifecycle", {{"event", "didBecomeActive"}});
  gateway_->waitForOpen(1);
  app->awaitEvent("onGatewayOpen", mark);

  // The gateway refuses the app key: one "onGatewayError", and no further attempt until the
  // next activation.
  gateway_->answerWith(FakeGateway::Answer::refuse, 401);
  app->os("lifecycle", {{"event", "willResignActive"}});
  gateway_->waitForEnd(1);
  mark = app->size();
  app->os("lifecycle", {{"event", "didBecomeActive"}});
  const auto refused = app->awaitEvent("onGatewayError", mark);
  EXPECT_EQ(app->line(refused).at("body").at("code"), "E_GATEWAY");
  EXPECT_EQ(gateway_->connectionCount(), 3U);

  // Pending statistics are reported when the app is about to terminate.
  mark = app->size();
  app->os("respond", {{"userInfo", notification(1002, "Second")}, {"action", "dismiss"}});
  app->awaitEvent("onNotificationClick", mark);
  seen = service_->requests().size();
  app->os("lifecycle", {{"event", "willTerminate"}});
  EXPECT_EQ(reported(awaitRequest(isStatisticsReport, seen)),
            (std::vector<std::pair<std::int64_t, std::string>>{{1002, "click"}}));
  EXPECT_EQ(app->events("onGatewayError").size(), 1U) << "a refused key is not retried";
  EXPECT_EQ(gateway_->connectionCount(), 3U) << "a refused key is not retried";
  EXPECT_EQ(app->finish(), 0);

  // A restart keeps the token and the device id; the configuration is not read back.
  gateway_->answerWith(FakeGateway::Answer::accept);
  app = start();
  EXPECT_EQ(app->call("OmbrixReactNativeSDK.getDeviceToken").at("resolve"), json::value(token));
  EXPECT_EQ(app->call("OmbrixReactNativeSDK.getDeviceId").at("resolve"),
            json::value(std::to_string(kDeviceId)));
  EXPECT_EQ(app->call("OmbrixReactNativeSDK.getBadge").at("resolve"), 5);
  const auto unconfigured = app->call("OmbrixReactNativeSDK.register").at("reject");
  EXPECT_EQ(unconfigured.at("code"), "E_REGISTER");
  EXPECT_EQ(gateway_->connectionCount(), 3U) << "no gateway without a configuration";
  configure(*app);
  mark = app->size();
  EXPECT_EQ(app->call("OmbrixReactNativeSDK.connectGateway").at("resolve"), nullptr);
  app->awaitEvent("onGatewayOpen", mark);
  gateway_->waitForOpen(3);
  EXPECT_EQ(app->finish(), 0);
}

TEST_F(AppPushEndToEndTest, TheDeviceKeepsTheBadgeAndTheUsersSettingAcrossRestarts) {
  const json::object notAllowed{{"code", "E_BADGE"},
                                {"message", "Notifications are not allowed for this application"}};
  auto app = start();
  configure(*app);
  EXPECT_EQ(app->call("OmbrixReactNativeSDK.setBadge", {4}).at("resolve"), true);
  // The user denies at the prompt; from then on the badge count is refused.
  app->os("authorization", {{"answer", "deny"}});
  EXPECT_EQ(app->call("OmbrixReactNativeSDK.acquireToken").at("reject").at("code"),
            "E_ACQUIRE_TOKEN");
  EXPECT_EQ(app->call("OmbrixReactNativeSDK.setBadge", {6}).at("reject"), notAllowed);
  EXPECT_EQ(app->os("state").at("badge"), 4);
  EXPECT_EQ(app->finish(), 0);

  // Restarted on the same data: the icon keeps its number and the user's setting stands, so the
  // badge count is still refused; what the simulated user answers to prompts starts afresh.
  app = start();
  const auto state = app->os("state");
  EXPECT_EQ(state.at("badge"), 4);
  EXPECT_EQ(state.at("authorizationStatus"), "denied");
  EXPECT_EQ(state.at("authorizationAnswer"), "grant");
  EXPECT_EQ(app->call("OmbrixReactNativeSDK.checkPermissionStatus").at("resolve"), "denied");
  EXPECT_EQ(app->call("OmbrixReactNativeSDK.setBadge", {7}).at("reject"), notAllowed);
  EXPECT_EQ(app->os("state").at("badge"), 4);

  // The user allows notifications in the device's settings; that is kept as well.
  app->os("authorization", {{"status", "authorized"}});
  EXPECT_EQ(app->call("OmbrixReactNativeSDK.setBadge", {2}).at("resolve"), true);
  EXPECT_EQ(app->finish(), 0);
  app = start();
  EXPECT_EQ(app->call("OmbrixReactNativeSDK.checkPermissionStatus").at("resolve"), "authorized");
  EXPECT_EQ(app->os("state").at("badge"), 2);
  EXPECT_EQ(app->finish(), 0);
}

TEST_F(AppPushEndToEndTest, WithTheServiceDownRejectionsAreClearNothingIsLostAndItRecovers) {
  front_->takeDown();
  auto app = start();
  configure(*app);
  const auto token = deviceToken(*app);

  // The registration fails after the HTTPS client's own retries: a clear rejection first, then
  // "onRegisterError"; the token is not stored.
  const auto registerId =
      app->send({{"call", "OmbrixReactNativeSDK.register"}, {"args", json::array{}}});
  const auto answer = app->awaitAnswer(registerId);
  const auto failed = app->awaitEvent("onRegisterError");
  EXPECT_LT(answer, failed);
  const auto rejection = app->line(answer).at("reject").as_object();
  EXPECT_EQ(rejection.at("code"), "E_REGISTER");
  EXPECT_FALSE(rejection.at("message").as_string().empty());
  EXPECT_EQ(app->line(failed).at("body").at("message"), rejection.at("message"));
  EXPECT_EQ(app->call("OmbrixReactNativeSDK.getDeviceToken").at("resolve"), nullptr);
  EXPECT_EQ(app->call("OmbrixReactNativeSDK.connectGateway").at("reject").at("code"), "E_GATEWAY");

  // Taps while the service is down are queued; a report that cannot be sent keeps them.
  auto mark = app->size();
  app->os("respond", {{"userInfo", notification(2001, "Offline")}, {"action", "default"}});
  app->awaitEvent("onNotificationOpen", mark);
  EXPECT_EQ(app->call("OmbrixReactNativeSDK.reportStatistics").at("resolve"), nullptr);

  // The service comes back: the next activation retries the registration ("onRegister" long
  // after the rejected promise), the gateway opens, and the queued events are reported.
  front_->bringUp();
  mark = app->size();
  app->os("lifecycle", {{"event", "didBecomeActive"}});
  const auto late = app->awaitEvent("onRegister", mark);
  EXPECT_EQ(app->line(late).at("body"),
            (json::object{
                {"token", token}, {"deviceId", std::to_string(kDeviceId)}, {"vendor", "apns"}}));
  app->awaitEvent("onGatewayOpen", late);
  gateway_->waitForOpen(0);
  const auto seen = service_->requests().size();
  EXPECT_EQ(app->call("OmbrixReactNativeSDK.reportStatistics").at("resolve"), nullptr);
  EXPECT_EQ(reported(awaitRequest(isStatisticsReport, seen)),
            (std::vector<std::pair<std::int64_t, std::string>>{{2001, "click"}, {2001, "open"}}));
  EXPECT_EQ(app->finish(), 0);
}

} // namespace

namespace {

TEST_F(AppPushEndToEndTest, EveryFunctionThroughTheConsole) {
  auto app = start();
  const auto token = deviceToken(*app);

  // Synchronous functions: thrown errors with the module's domain, codes and messages.
  EXPECT_EQ(
      app->call("OmbrixReactNativeSDK.configure", {json::object{{"appId", kAppId}}}).at("throw"),
      (json::object{{"domain", "OmbrixReactNativeSDK"},
                    {"code", -1},
                    {"message", "configure requires appId + appKey"}}));
  // Unconfigured, a token request is refused at once and no event follows.
  auto mark = app->size();
  EXPECT_EQ(app->call("OmbrixReactNativeSDK.register").at("reject").at("code"), "E_REGISTER");
  configure(*app);
  EXPECT_EQ(app->call("OmbrixReactNativeSDK.setNotificationManagementMode", {"off"}).at("throw"),
            (json::object{{"domain", "OmbrixReactNativeSDK"},
                          {"code", -2},
                          {"message", "mode must be 'active' or 'passive'"}}));
  EXPECT_EQ(app->os("state").at("notificationDelegate"), "OmbrixNotificationProxy");
  EXPECT_TRUE(app->call("OmbrixReactNativeSDK.setNotificationManagementMode", {"PASSIVE"})
                  .contains("return"));
  EXPECT_NE(app->os("state").at("notificationDelegate"), "OmbrixNotificationProxy");
  EXPECT_TRUE(app->call("OmbrixReactNativeSDK.setNotificationManagementMode", {"Active"})
                  .contains("return"));
  EXPECT_EQ(app->os("state").at("notificationDelegate"), "OmbrixNotificationProxy");
  for (const char* function : {"setExpoNotificationRelayEnabled", "setNotificationDisplayEnabled",
                               "setAutoClearBadgeEnabled"})
    EXPECT_EQ(app->call(std::string("OmbrixReactNativeSDK.") + function, {false}).at("return"),
              nullptr);
  EXPECT_EQ(app->call("OmbrixReactNativeSDK.configureLocal").at("return"), nullptr)
      << "a configured client keeps its configuration";

  // The user refuses, then the platform fails: rejections with the reason; only the platform's
  // failure is also an event.
  app->os("authorization", {{"answer", "deny"}});
  EXPECT_EQ(app->call("OmbrixReactNativeSDK.acquireToken").at("reject"),
            (json::object{
                {"code", "E_ACQUIRE_TOKEN"},
                {"message",
                 ombrix::OmbrixError(ombrix::OmbrixError::permissionDenied).errorDescription()}}));
  EXPECT_EQ(app->call("OmbrixReactNativeSDK.checkPermissionStatus").at("resolve"), "denied");
  app->os("authorization", {{"answer", "grant"}});
  app->os("apns", {{"error", "no push service on this device"}});
  const auto failedId =
      app->send({{"call", "OmbrixReactNativeSDK.register"}, {"args", json::array{}}});
  const auto failedAnswer = app->awaitAnswer(failedId);
  const auto failedEvent = app->awaitEvent("onRegisterError", mark);
  EXPECT_LT(failedAnswer, failedEvent);
  EXPECT_EQ(app->line(failedAnswer).at("reject").at("message"), "no push service on this device");
  EXPECT_EQ(app->line(failedEvent).at("body"),
            (json::object{{"code", "E_REGISTER"}, {"message", "no push service on this device"}}));
  EXPECT_EQ(app->events("onRegisterError").size(), 1U) << "refusals before are no events";
  app->os("apns", {{"default", true}});
  EXPECT_EQ(app->call("OmbrixReactNativeSDK.checkPermissionStatus").at("resolve"), "authorized");

  // A token only: no registration, no event.
  EXPECT_EQ(app->call("OmbrixReactNativeSDK.acquireToken").at("resolve"),
            (json::object{{"token", token}, {"vendor", "apns"}}));
  EXPECT_TRUE(requests(isDeviceRegistration).empty());

  // Two registrations at once: one goes ahead, the other is refused with 7001 and no event.
  mark = app->size();
  const auto first =
      app->send({{"call", "OmbrixReactNativeSDK.register"}, {"args", json::array{}}});
  const auto second =
      app->send({{"call", "OmbrixReactNativeSDK.register"}, {"args", json::array{}}});
  const auto answers = {app->line(app->awaitAnswer(first)), app->line(app->awaitAnswer(second))};
  int resolved = 0;
  for (const auto& answer : answers) {
    if (answer.contains("resolve")) {
      ++resolved;
    } else {
      EXPECT_EQ(
          answer.at("reject"),
          (json::object{{"code", "E_REGISTER"},
                        {"message", ombrix::OmbrixError(ombrix::OmbrixError::registrationInProgress)
                                        .errorDescription()}}));
    }
  }
  EXPECT_EQ(resolved, 1);
  app->awaitEvent("onRegister", mark);
  app->awaitEvent("onGatewayOpen", mark);
  gateway_->waitForOpen(0);

  // Another vendor's token: the vendor in lower case, "onRegister" (always apns) before the
  // promise, and the gateway moves to the new token.
  mark = app->size();
  const auto externalId = app->send(
      {{"call", "OmbrixReactNativeSDK.registerWithToken"}, {"args", {"ext-token-1", "FCM"}}});
  const auto externalAnswer = app->awaitAnswer(externalId);
  const auto externalEvent = app->awaitEvent("onRegister", mark);
  EXPECT_LT(externalEvent, externalAnswer) << "the event comes before the promise";
  EXPECT_EQ(app->line(externalAnswer).at("resolve"),
            (json::object{{"deviceId", std::to_string(kDeviceId)}}));
  EXPECT_EQ(app->line(externalEvent).at("body"),
            (json::object{{"token", "ext-token-1"},
                          {"deviceId", std::to_string(kDeviceId)},
                          {"vendor", "apns"}}));
  EXPECT_EQ(json::parse(requests(isDeviceRegistration).back().body).at("token"), "ext-token-1");
  EXPECT_EQ(gateway_->waitForEnd(0), 1001);
  app->awaitEvent("onGatewayOpen", externalEvent);
  gateway_->waitForOpen(1);
  EXPECT_EQ(app->call("OmbrixReactNativeSDK.registerWithToken", {"t", "apple"}).at("reject"),
            (json::object{{"code", "E_INVALID_VENDOR"},
                          {"message", "vendor must be one of: apns, fcm, hms, honor, meizu, "
                                      "oppo, vivo, xiaomi"}}));

  // Device information: nine texts in order; an update sends the registration again.
  const auto info = app->call("OmbrixReactNativeSDK.getDeviceInfo").at("resolve").as_object();
  std::vector<std::string> keys;
  for (const auto& member : info)
    keys.emplace_back(member.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"platform", "channel", "pushEnvironment", "bundleId", "brand",
                                      "model", "systemVersion", "appVersion", "userAgent"}));
  const auto seen = service_->requests().size();
  EXPECT_EQ(app->call("OmbrixReactNativeSDK.updateDeviceInfo").at("resolve"), nullptr);
  EXPECT_EQ(json::parse(awaitRequest(isDeviceRegistration, seen).body).at("token"), "ext-token-1");

  // The gateway closes with a code and a reason; the app's own disconnect goes away with 1001.
  mark = app->size();
  gateway_->close(1, 4001, "revoked");
  EXPECT_EQ(app->line(app->awaitEvent("onGatewayClosed", mark)).at("body"),
            (json::object{{"code", 4001}, {"reason", "revoked"}}));
  mark = app->size();
  EXPECT_EQ(app->call("OmbrixReactNativeSDK.connectGateway").at("resolve"), nullptr);
  app->awaitEvent("onGatewayOpen", mark); // open on the app's side too, so it closes with a code
  gateway_->waitForOpen(2);
  EXPECT_EQ(app->call("OmbrixReactNativeSDK.disconnectGateway").at("resolve"), nullptr);
  EXPECT_EQ(gateway_->waitForEnd(2), 1001);

  // The badge: set, clear, read.
  EXPECT_EQ(app->call("OmbrixReactNativeSDK.setBadge", {3}).at("resolve"), true);
  EXPECT_EQ(app->call("OmbrixReactNativeSDK.clearBadge").at("resolve"), true);
  EXPECT_EQ(app->call("OmbrixReactNativeSDK.getBadge").at("resolve"), 0);
  EXPECT_EQ(app->os("state").at("badge"), 0);

  // A remote notification delivered to the application: "onMessage" and new data.
  mark = app->size();
  const auto delivered = app->os(
      "remoteNotification",
      {{"userInfo", {{"aps", {{"alert", "Silent"}}}, {"apns-id", "A-7"}, {"push_log_id", 3001}}}});
  EXPECT_EQ(delivered.at("fetchResult"), "newData");
  const auto silent = app->line(app->awaitEvent("onMessage", mark)).at("body");
  EXPECT_EQ(silent.at("messageId"), "A-7");
  EXPECT_EQ(silent.at("pushLogId"), "3001");
  EXPECT_EQ(silent.at("title"), nullptr);
  EXPECT_EQ(app->events("onMessage").size(), 1U);

  EXPECT_EQ(app->finish(), 0);
  EXPECT_NE(app->standardError().find("[OmbrixReactNativeSDK] setNotificationDisplayEnabled(false) "
                                      "is a no-op on iOS"),
            std::string::npos);
}

} // namespace

namespace {

TEST_F(AppPushEndToEndTest, TokenOnlyModeGetsATokenAndRegistersNothing) {
  auto app = start();
  const auto token = deviceToken(*app);
  EXPECT_EQ(app->call("OmbrixReactNativeSDK.configureLocal").at("return"), nullptr);
  EXPECT_EQ(app->call("OmbrixReactNativeSDK.register").at("resolve"),
            (json::object{{"token", token}, {"deviceId", ""}, {"vendor", "apns"}}));
  EXPECT_EQ(app->call("OmbrixReactNativeSDK.getDeviceToken").at("resolve"), json::value(token));
  EXPECT_EQ(
      app->call("OmbrixReactNativeSDK.registerWithToken", {"other", "hms"}).at("reject"),
      (json::object{{"code", "E_REGISTER"},
                    {"message",
                     ombrix::OmbrixError(ombrix::OmbrixError::notConfigured).errorDescription()}}));
  // With a token stored but no configuration, connecting is accepted and connects nothing.
  EXPECT_EQ(app->call("OmbrixReactNativeSDK.connectGateway").at("resolve"), nullptr);
  EXPECT_EQ(app->finish(), 0);
  EXPECT_TRUE(app->events("onRegister").empty());
  EXPECT_TRUE(app->events("onRegisterError").empty());
  EXPECT_TRUE(service_->requests().empty());
  EXPECT_EQ(gateway_->connectionCount(), 0U);
}

} // namespace

namespace {

TEST_F(AppPushEndToEndTest, ARefusedAppKeyIsNotRetriedUntilTheNextActivation) {
  gateway_->answerWith(FakeGateway::Answer::refuse, 401);
  auto app = start();
  configure(*app);
  const auto mark = app->size();
  EXPECT_TRUE(app->call("OmbrixReactNativeSDK.register").contains("resolve"));
  const auto refused = app->awaitEvent("onGatewayError", mark);
  EXPECT_EQ(app->line(refused).at("body").at("code"), "E_GATEWAY");

  // Seconds of the app's own work follow: another token's registration that the service
  // answers with 500 fails only after the HTTPS client's retries 1, 2 and 4 s apart. A gateway
  // that kept reconnecting (after 1, 2, 4 ... s) would be refused again meanwhile, and say so.
  service_->setResponder([](const RecordedRequest&) { return Reply::json(500, "{}"); });
  const auto externalId = app->send(
      {{"call", "OmbrixReactNativeSDK.registerWithToken"}, {"args", {"other-token", "fcm"}}});
  const auto externalAnswer = app->awaitAnswer(externalId);
  const auto externalEvent = app->awaitEvent("onRegisterError", mark);
  EXPECT_LT(externalEvent, externalAnswer) << "the event comes before the promise";
  EXPECT_EQ(app->line(externalAnswer).at("reject").at("code"), "E_REGISTER");
  EXPECT_GE(requests(isDeviceRegistration).size(), 5U) << "the first, then four tries of the other";
  EXPECT_EQ(app->events("onGatewayError").size(), 1U);
  EXPECT_EQ(gateway_->connectionCount(), 1U);
  EXPECT_EQ(app->finish(), 0);
}

} // namespace

namespace {

/// How often `text` occurs in `haystack`.
std::size_t occurrences(const std::string& haystack, const std::string& text) {
  std::size_t count = 0;
  for (auto at = haystack.find(text); at != std::string::npos; at = haystack.find(text, at + 1))
    ++count;
  return count;
}

TEST_F(AppPushEndToEndTest, AComponentThatChainsToTheProxyGetsEachNotificationOnce) {
  auto app = start();
  configure(*app);
  EXPECT_EQ(app->os("state").at("notificationDelegate"), "OmbrixNotificationProxy");

  // It takes the slot, remembering the proxy; the proxy puts itself back in front of it.
  EXPECT_EQ(
      app->os("replaceNotificationDelegate", {{"delegate", "chaining"}}).at("notificationDelegate"),
      "OmbrixNotificationProxy");
  const auto presented = app->os("present", {{"userInfo", notification(2001, "Chained")}});
  EXPECT_EQ(presented.at("ok"), true);
  EXPECT_EQ(presented.at("delivered"), true);
  EXPECT_EQ(presented.at("options"), (json::array{"badge", "sound", "banner"}));
  const auto responded =
      app->os("respond", {{"userInfo", notification(2001, "Chained")}, {"action", "default"}});
  EXPECT_EQ(responded.at("ok"), true);
  EXPECT_EQ(responded.at("delivered"), true);
  EXPECT_EQ(app->os("state").at("chainingNotificationDelegate"),
            (json::object{{"presentations", 1}, {"responses", 1}}));

  EXPECT_EQ(app->finish(), 0);
  EXPECT_EQ(app->events("onMessage").size(), 2U) << "one for the presentation, one for the tap";
  EXPECT_EQ(app->events("onNotificationClick").size(), 1U);
  EXPECT_EQ(app->events("onNotificationOpen").size(), 1U);
  const auto& log = app->standardError();
  EXPECT_EQ(occurrences(log, "推送接收统计记录"), 2U) << log;
  EXPECT_EQ(occurrences(log, "推送点击统计记录"), 1U);
  EXPECT_EQ(occurrences(log, "推送打开统计记录"), 1U);
}

struct GatewayEndingCase {
  FakeGateway::Ending ending;
  int code;
  std::string reason; // bytes; not always UTF-8
  json::object expected;
};

TEST_F(AppPushEndToEndTest, AGatewaysCloseIsAClosedEventHoweverItEndsTheConnection) {
  // Through the front, as the service's gateway sits behind it, which ends TLS without a
  // close_notify when the gateway ends; each close ends the socket in its own way. Codes 4001 and
  // 1000 stop reconnecting: each next connection is the app's own.
  const std::vector<GatewayEndingCase> cases{
      {FakeGateway::Ending::abrupt, 4001, "replaced", {{"code", 4001}, {"reason", "replaced"}}},
      {FakeGateway::Ending::lingering, 4001, "replaced", {{"code", 4001}, {"reason", "replaced"}}},
      {FakeGateway::Ending::noCloseNotify, 1000, "bye", {{"code", 1000}, {"reason", "bye"}}},
      {FakeGateway::Ending::abrupt, 1000, "\xff\xfe", {{"code", 1000}}},
  };
  front_->endWithCloseNotify(false);
  auto app = start();
  configure(*app);
  auto mark = app->size();
  registerDevice(*app);
  app->awaitEvent("onGatewayOpen", mark);
  for (std::size_t index = 0; index < cases.size(); ++index) {
    const auto& c = cases[index];
    SCOPED_TRACE(index);
    gateway_->waitForOpen(index);
    mark = app->size();
    gateway_->closeAs(index, c.ending, c.code, c.reason);
    EXPECT_EQ(app->line(app->awaitEvent("onGatewayClosed", mark)).at("body"), c.expected);
    gateway_->waitForEnd(index);
    mark = app->size();
    EXPECT_EQ(app->call("OmbrixReactNativeSDK.connectGateway").at("resolve"), nullptr);
    app->awaitEvent("onGatewayOpen", mark);
  }
  gateway_->waitForOpen(cases.size());
  EXPECT_EQ(app->finish(), 0);
  EXPECT_TRUE(app->events("onGatewayError").empty());
  EXPECT_EQ(gateway_->connectionCount(), cases.size() + 1) << "no reconnect of its own";
}

TEST_F(AppPushEndToEndTest, AGatewayThatBreaksTheProtocolIsAnErrorAtOnceAndIsReconnected) {
  // Through the front: a close frame with a 1-byte payload, which RFC 6455 forbids, after which the
  // gateway answers nothing. The app fails the connection at once with the protocol error (not
  // with the time-out's error a minute later), sends its close (1002) and reconnects after the
  // back-off's first second.
  auto app = start();
  configure(*app);
  auto mark = app->size();
  registerDevice(*app);
  app->awaitEvent("onGatewayOpen", mark);
  gateway_->waitForOpen(0);
  mark = app->size();
  gateway_->stopAnswering(0, FakeGateway::Silence::total, "\x88\x01\x03");
  const auto error = app->awaitEvent("onGatewayError", mark);
  EXPECT_EQ(app->line(error).at("body"),
            (json::object{{"code", "E_GATEWAY"}, {"message", "Protocol error"}}));
  EXPECT_EQ(gateway_->waitForClientsClose(0), 1002);
  gateway_->waitForEnd(0);
  const auto reopened = app->awaitEvent("onGatewayOpen", mark);
  EXPECT_GT(reopened, error);
  gateway_->waitForOpen(1);
  EXPECT_EQ(app->finish(), 0);
  EXPECT_EQ(app->events("onGatewayError").size(), 1U);
  EXPECT_TRUE(app->events("onGatewayClosed").empty());
  EXPECT_EQ(gateway_->connectionCount(), 2U);
}

TEST_F(AppPushEndToEndTest, AnAppKeyWithALineBreakSendsNothingAndStaysOutOfTheLog) {
  auto app = start();
  const std::string key =
      "k\r\nContent-Length: 0\r\n\r\nPOST /api/v1/apps/a/smuggled HTTP/1.1\r\nX-A: b";
  const auto answer =
      app->call("OmbrixReactNativeSDK.configure",
                {json::object{{"appId", kAppId}, {"appKey", key}, {"baseURL", front_->baseURL()}}});
  ASSERT_TRUE(answer.contains("return")) << json::serialize(answer);
  const auto registration = app->call("OmbrixReactNativeSDK.register");
  EXPECT_EQ(registration.at("reject").at("code"), "E_REGISTER");
  EXPECT_EQ(app->finish(), 0);
  EXPECT_TRUE(service_->requests().empty()) << "nothing reached the service";
  EXPECT_EQ(app->standardError().find("smuggled"), std::string::npos) << app->standardError();
}

/// Long enough that only a hang reaches it on a loaded machine; never a measure of speed.
constexpr auto kHangGuard = std::chrono::seconds(60);

/// Gives the apps started while it lives the hang guard as their settle time at the end, so that
/// a test of the last report waits for its reply instead of racing the one-second bound.
class PatientEnd {
public:
  PatientEnd() {
    const auto milliseconds = std::chrono::milliseconds(kHangGuard).count();
    ::setenv("VELNOR_TERMINATION_SETTLE_MS", std::to_string(milliseconds).c_str(), 1);
  }
  ~PatientEnd() { ::unsetenv("VELNOR_TERMINATION_SETTLE_MS"); }
  PatientEnd(const PatientEnd&) = delete;
  PatientEnd& operator=(const PatientEnd&) = delete;
};

TEST_F(AppPushEndToEndTest, TheLastReportAtTheEndOfInputIsSentOnceAndTakenOffTheQueue) {
  const PatientEnd patient;
  auto app = start();
  configure(*app);
  registerDevice(*app);
  queueClick(*app, 1101);
  const auto seen = service_->requests().size();
  EXPECT_EQ(app->finish(), 0);
  // Will-terminate sent the report, and the app ended only once the service had taken it.
  EXPECT_EQ(reported(awaitRequest(isStatisticsReport, seen)),
            (std::vector<std::pair<std::int64_t, std::string>>{{1101, "click"}}));
  EXPECT_EQ(requests(isStatisticsReport).size(), 1U);
  expectReportAfterARestart(1102, {});
  EXPECT_EQ(requests(isStatisticsReport).size(), 2U) << "the first click was not sent again";
}

TEST_F(AppPushEndToEndTest, TheGatewayGetsItsCloseFrameHoweverSoonTheAppEndsAfterIt) {
  // Will-terminate drops the gateway with 1001 and the app ends right after: the close frame is
  // work the end waits for. Lost in about one end in ten, it shows in nearly every run of this.
  constexpr int kRounds = 30;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Each round on a new device: with the registration of an earlier round, configuring opens a
    // connection that registering replaces a moment later, and which of the two the app ends
    // with would be a race.
    fs::remove_all(data_);
    const auto before = gateway_->connectionCount();
    auto app = start();
    configure(*app);
    const auto mark = app->size();
    registerDevice(*app);
    app->awaitEvent("onGatewayOpen", mark);
    // The app's open connection. Should an attempt that a newer one replaced come first, and end
    // before it opened, the next one is waited for.
    auto index = before;
    while (true) {
      try {
        gateway_->waitForOpen(index);
        break;
      } catch (const std::exception&) {
        gateway_->waitForConnections(++index + 1);
      }
    }
    EXPECT_EQ(app->finish(), 0) << app->standardError();
    EXPECT_EQ(gateway_->waitForEnd(index), 1001);
  }
}

TEST_F(AppPushEndToEndTest, ASignalEndsTheAppOnceTheLastReportIsAnsweredAndRefusesNewRequests) {
  // The service holds its reply to the report until the test releases it (the request is
  // recorded only once the reply is decided, so the responder tells of its arrival itself).
  auto arrived = std::make_shared<std::promise<std::string>>();
  std::promise<void> release;
  service_->setResponder(
      [arrived, answer = release.get_future().share()](const RecordedRequest& request) {
        if (!isStatisticsReport(request))
          return serviceReply(request);
        arrived->set_value(request.body);
        if (answer.wait_for(kHangGuard) != std::future_status::ready)
          ADD_FAILURE() << "the report's reply was never released";
        return serviceReply(request);
      });
  const PatientEnd patient;
  auto app = start();
  configure(*app);
  registerDevice(*app);
  queueClick(*app, 1201);
  app->signal(SIGTERM);
  auto report = arrived->get_future();
  ASSERT_EQ(report.wait_for(kHangGuard), std::future_status::ready) << "no report came";
  RecordedRequest request;
  request.body = report.get();
  EXPECT_EQ(reported(request),
            (std::vector<std::pair<std::int64_t, std::string>>{{1201, "click"}}));
  // Will-terminate has sent the report; while its reply is awaited the console still answers,
  // but runs nothing new.
  EXPECT_EQ(app->os("state").at("error").at("message"),
            "the app is ending; the request was not run");
  release.set_value();
  EXPECT_EQ(app->awaitExit(), 0);
  EXPECT_EQ(app->standardError().find("did not end"), std::string::npos)
      << "an orderly end: " << app->standardError();
  EXPECT_EQ(requests(isStatisticsReport).size(), 1U);
  service_->setResponder(serviceReply);
  expectReportAfterARestart(1202, {});
}

/// "EndOfInput" for 0, else the signal's name.
std::string endingName(int signal) {
  switch (signal) {
  case 0:
    return "EndOfInput";
  case SIGTERM:
    return "SIGTERM";
  case SIGINT:
    return "SIGINT";
  default:
    return "Signal" + std::to_string(signal);
  }
}

class AppPushUnansweredReportTest : public AppPushEndToEndTest,
                                    public ::testing::WithParamInterface<int> {};

TEST_P(AppPushUnansweredReportTest, HoldsTheEndOnlyBrieflyAndKeepsTheEventsQueued) {
  const int signal = GetParam();
  service_->setResponder([](const RecordedRequest& request) {
    return isStatisticsReport(request) ? Reply::doing(Reply::Action::neverAnswer)
                                       : serviceReply(request);
  });
  auto app = start();
  configure(*app);
  registerDevice(*app);
  queueClick(*app, 1301);
  const auto seen = service_->requests().size();
  EXPECT_EQ(endApp(*app, signal), 0);
  EXPECT_EQ(app->standardError().find("did not end"), std::string::npos)
      << "the wait is over long before a signal's last resort: " << app->standardError();
  awaitRequest(isStatisticsReport, seen);

  service_->setResponder(serviceReply);
  expectReportAfterARestart(1302, {{1301, "click"}});
}

INSTANTIATE_TEST_SUITE_P(EndOfInputAndSignals, AppPushUnansweredReportTest,
                         ::testing::Values(0, SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return endingName(info.param);
                         });

std::string describe(const ReportedEvents::value_type& event) {
  return "(" + std::to_string(event.first) + ", " + event.second + ")";
}

/// Whether a report carries `expected`, in that order; on a difference, the counts and the first
/// event that differs rather than thousands of events.
::testing::AssertionResult carriesExactly(const RecordedRequest& report,
                                          const ReportedEvents& expected) {
  const auto actual = reported(report);
  if (actual == expected)
    return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure()
                 << "the report carries " << actual.size() << " events, not " << expected.size();
  const auto [got, wanted] = std::ranges::mismatch(actual, expected);
  failure << "; at index " << (got - actual.begin()) << ": "
          << (got == actual.end() ? std::string("nothing") : describe(*got)) << " instead of "
          << (wanted == expected.end() ? std::string("nothing") : describe(*wanted));
  return failure;
}

/// Whether each of `expected` is in exactly one of `reports`, and nothing else is in any.
::testing::AssertionResult eachInExactlyOneReport(const std::vector<RecordedRequest>& reports,
                                                  const ReportedEvents& expected) {
  std::map<ReportedEvents::value_type, int> times;
  for (const auto& report : reports)
    for (auto& event : reported(report))
      ++times[std::move(event)];
  ReportedEvents never;
  ReportedEvents again;
  for (const auto& event : expected) {
    const auto found = times.find(event);
    if (found == times.end()) {
      never.push_back(event);
      continue;
    }
    if (found->second > 1)
      again.push_back(event);
    times.erase(found);
  }
  if (never.empty() && again.empty() && times.empty())
    return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure() << "over " << reports.size() << " reports, ";
  failure << again.size() << " events were sent more than once";
  if (!again.empty())
    failure << " (the first " << describe(again.front()) << ")";
  failure << ", " << never.size() << " never";
  if (!never.empty())
    failure << " (the first " << describe(never.front()) << ")";
  failure << ", " << times.size() << " were never queued";
  return failure;
}

/// How the app ends (0: end of input, else the signal), how many events its queue holds when it
/// starts, and how long the service takes to answer a statistics report.
struct ReportAtTheEndCase {
  int signal = 0;
  std::size_t queued = 0;
  std::chrono::milliseconds replyDelay{0};
};

void PrintTo(const ReportAtTheEndCase& c, std::ostream* out) {
  *out << endingName(c.signal) << ", " << c.queued << " events queued, the reply after "
       << c.replyDelay.count() << " ms";
}

/// The notifications of the queued taps (from here on), of the tap that starts the report, and of
/// the next run's tap.
constexpr std::int64_t kQueuedFrom = 5000;
constexpr std::int64_t kLastTap = 4001;
constexpr std::int64_t kNextRunsTap = 4002;

class AppPushReportAtTheEndTest : public AppPushEndToEndTest,
                                  public ::testing::WithParamInterface<ReportAtTheEndCase> {};

TEST_P(AppPushReportAtTheEndTest, ATapsReportIsAnsweredBeforeTheAppEndsAndNotSentAgain) {
  const auto& c = GetParam();
  const PatientEnd patient;

  // A device with a stored token and its information up to date (the end awaits the update), so
  // that configuring it later sends nothing of its own; then the queue, built while the client is
  // not configured (taps only queue events then) and kept across the restart.
  {
    auto app = start();
    configure(*app);
    registerDevice(*app);
    EXPECT_EQ(app->call("OmbrixReactNativeSDK.updateDeviceInfo").at("resolve"), nullptr);
    ASSERT_EQ(app->finish(), 0);
  }
  auto expected = [&] {
    auto app = start();
    auto queued = queueTaps(*app, kQueuedFrom, c.queued);
    EXPECT_EQ(app->finish(), 0);
    return queued;
  }();
  ASSERT_TRUE(requests(isStatisticsReport).empty()) << "the queue was only built";

  // The app starts on that queue and is configured; a dismissal queues one click, which brings
  // the queue to the report's threshold or past it and so starts a report of the whole queue
  // (prepared off the main queue); the app is ended as soon as the tap is answered. (An opened
  // notification would queue its open after the click, maybe after the report took its copy.)
  service_->setResponder([delay = c.replyDelay](const RecordedRequest& request) {
    if (isStatisticsReport(request))
      std::this_thread::sleep_for(delay);
    return serviceReply(request);
  });
  {
    auto app = start();
    configure(*app);
    EXPECT_EQ(
        app->os("respond", {{"userInfo", notification(kLastTap, "Last")}, {"action", "dismiss"}})
            .at("ok"),
        true);
    const int status = endApp(*app, c.signal);
    EXPECT_EQ(status, 0) << app->standardError();
    EXPECT_EQ(app->standardError().find("did not end"), std::string::npos)
        << "an orderly end: " << app->standardError();
  }
  // The service records a request before it writes its reply, so a report whose reply the app
  // awaited is recorded by the time the app has exited.
  expected.emplace_back(kLastTap, "click");
  const auto answered = requests(isStatisticsReport);
  EXPECT_EQ(answered.size(), 1U) << "the report the tap started is answered before the app exits";
  if (!answered.empty()) {
    EXPECT_TRUE(carriesExactly(answered.front(), expected));
  }

  // The next run sends none of them again: its report carries only its own click.
  service_->setResponder(serviceReply);
  {
    auto app = start();
    configure(*app);
    const auto seen = service_->requests().size();
    queueClick(*app, kNextRunsTap);
    EXPECT_EQ(app->call("OmbrixReactNativeSDK.reportStatistics").at("resolve"), nullptr);
    // The report with that click: with events left over it may be the one the click started.
    const ReportedEvents::value_type click{kNextRunsTap, "click"};
    const auto report = awaitRequest(
        [&click](const RecordedRequest& request) {
          return isStatisticsReport(request) && std::ranges::count(reported(request), click) > 0;
        },
        seen);
    EXPECT_TRUE(carriesExactly(report, {click})) << "nothing of the run before is sent again";
    EXPECT_EQ(app->finish(), 0);
  }
  expected.emplace_back(kNextRunsTap, "click");
  EXPECT_TRUE(eachInExactlyOneReport(requests(isStatisticsReport), expected));
}

/// Both ends, a queue just below the report's threshold and one of thousands (whose report takes
/// a while to prepare), a service that answers at once and one that takes its time.
std::vector<ReportAtTheEndCase> reportAtTheEndCases() {
  std::vector<ReportAtTheEndCase> cases;
  for (const int signal : {0, SIGTERM})
    for (const std::size_t queued : {std::size_t{9}, std::size_t{2000}})
      for (const auto delay : {std::chrono::milliseconds(0), std::chrono::milliseconds(500)})
        cases.push_back({signal, queued, delay});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EndsQueuesAndReplies, AppPushReportAtTheEndTest,
                         ::testing::ValuesIn(reportAtTheEndCases()),
                         [](const ::testing::TestParamInfo<ReportAtTheEndCase>& info) {
                           const auto& c = info.param;
                           return endingName(c.signal) + "With" + std::to_string(c.queued) +
                                  "Queued" +
                                  (c.replyDelay.count() == 0
                                       ? std::string("AnsweredAtOnce")
                                       : "AnsweredAfter" + std::to_string(c.replyDelay.count()) +
                                             "ms");
                         });

} // namespace
