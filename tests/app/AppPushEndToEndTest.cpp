// The whole app end to end, driven only through its console, against a fake push service and
// gateway behind one TLS endpoint made for the run: configuration, registration, notifications
// in the foreground and tapped, the badge, the gateway across lifecycle moves and a refused app
// key, termination with pending statistics, a restart, and the same with the service down.
#include "tests/app/AppConsole.h"
#include "tests/app/PushServiceFront.h"
#include "tests/support/FakeGateway.h"
#include "tests/support/FakePushService.h"
#include "tests/support/TestPKI.h"

#include <boost/json.hpp>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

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

/// (push_log_id, event) of every event in a statistics report.
std::vector<std::pair<std::int64_t, std::string>> reported(const RecordedRequest& request) {
  std::vector<std::pair<std::int64_t, std::string>> events;
  const auto body = json::parse(request.body);
  for (const auto& event : body.at("statistics").as_array())
    events.emplace_back(event.at("push_log_id").to_number<std::int64_t>(),
                        std::string(event.at("event").as_string()));
  return events;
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
    service_->setResponder([](const RecordedRequest& request) {
      if (isDeviceRegistration(request))
        return Reply::json(
            200, registrationReply(std::string(json::parse(request.body).at("token").as_string())));
      return Reply::json(200, R"({"code":0,"message":"ok"})");
    });
    gateway_ = std::make_unique<FakeGateway>();
    front_ = std::make_unique<PushServiceFront>(pki.trusted(), service_->port(), gateway_->port());
    data_ = fs::temp_directory_path() /
            ("velnor-push-e2e-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(data_);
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
  RecordedRequest awaitRequest(bool (*filter)(const RecordedRequest&), std::size_t seen) {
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
