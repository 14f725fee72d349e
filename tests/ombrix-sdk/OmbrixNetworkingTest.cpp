/*
 * Drives OmbrixNetworking against a local fake HTTP service and checks the requests it sends, how
 * each reply or transport failure maps to a result code, which lines it logs, and its retry
 * schedule. The fixture owns a temporary device, a running main loop, a log capture and a fake
 * service, and points the client at that service before every test. registerDevice and report turn
 * the callback API into a blocking call that also records whether the completion ran on the main
 * thread. Retry tests switch the dispatch clock to manual time and step it forward by hand, and
 * TearDown puts real time back so later tests are unaffected.
 */
#include "ombrix-sdk/OmbrixNetworking.h"

#include "platform/dispatch/DispatchClock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "tests/ombrix-sdk/PushTestSupport.h"
#include "tests/ombrix-sdk/SdkTestSupport.h"
#include "tests/support/FakePushService.h"
#include "tests/support/TestPKI.h"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>
#include <set>

namespace ombrix {
namespace {

using testing::LogCapture;
using testing::MainLoopThread;
using velnor::testing::FakePushService;
using velnor::testing::Reply;
using velnor::testing::TestPKI;
using Level = OmbrixLogger::LogLevel;
using namespace std::chrono_literals;

// Distinctive key text, so tests can search every log line for it.
constexpr const char* kAppKey = "app-key-never-logged";
// Minimal device record with id 7; replies wrap it in an envelope or send it bare, and each
// successful registration is expected to yield 7.
const std::string kDevice =
    R"({"id":7,"app_id":3,"token":"tok","platform":"ios","channel":"apns","status":1,)"
    R"("created_at":"2026-01-01","updated_at":"2026-01-02"})";

// Values are positional and must follow DeviceInfo's field order; the registration test maps each
// field back into the request body by name.
DeviceInfo deviceInfo() {
  return {"ios",
          "apns",
          "production",
          "com.example.app",
          "Apple",
          "iPhone 15",
          "17.2",
          "1.0 (1)",
          "App/1.0 (iOS 17.2; iPhone 15)"};
}

/// What a completion received, and whether it ran on the main thread.
template <class T> struct Completed {
  OmbrixResult<T> result;
  bool onMain = false;
};

// Pairs a future with the completion to hand to the client; the completion fulfils the future.
template <class T> struct Pending {
  std::future<Completed<T>> future;
  std::function<void(OmbrixResult<T>)> completion;
};

template <class T> Pending<T> pending() {
  // The promise is held through a shared_ptr so the lambda stays copyable for std::function and
  // outlives this helper; a second call of the completion would throw future_error, so each client
  // call must complete exactly once.
  auto promise = std::make_shared<std::promise<Completed<T>>>();
  Pending<T> made;
  made.future = promise->get_future();
  made.completion = [promise](OmbrixResult<T> result) {
    promise->set_value({std::move(result), platform::isMainThread()});
  };
  return made;
}

// Result code used by assertions: 0 for success, otherwise the error's code; there is one overload
// per result type the tests use.
std::int64_t code(const OmbrixResult<std::int64_t>& result) {
  return result ? 0 : result.error().code();
}
std::int64_t code(const OmbrixResult<OmbrixVoid>& result) {
  return result ? 0 : result.error().code();
}

class OmbrixNetworkingTest : public ::testing::Test {
protected:
  // Creates the shared test PKI once for the whole suite.
  static void SetUpTestSuite() { TestPKI::shared(); }

  // Each test starts configured against the fixture's fake service; tests that need another
  // address call configure again.
  void SetUp() override { configure(service_.baseURL()); }
  // Restores real time in case a test switched to manual time, including one that stopped partway.
  void TearDown() override { platform::DispatchClock::useRealTime(); }

  void configure(const std::string& baseURL) {
    networking_->configure(OmbrixConfig("app-1", kAppKey, baseURL));
  }

  // The request path comes from the configured app id (app-1), not from this argument, as the
  // registration test shows with two different values.
  Completed<std::int64_t> registerDevice(const std::string& appId = "ignored") {
    auto call = pending<std::int64_t>();
    networking_->registerDevice(appId, "tok", deviceInfo(), call.completion);
    return testing::await(call.future);
  }

  Completed<OmbrixVoid> report(const std::vector<StatisticsEvent>& events) {
    auto call = pending<OmbrixVoid>();
    networking_->reportStatistics("ignored", "device-token", events, call.completion);
    return testing::await(call.future);
  }

  // Members are destroyed in reverse order, so the client goes first, then the fake service, log
  // capture, main loop and temporary device.
  testing::TemporaryDevice device_;
  MainLoopThread loop_;
  LogCapture log_;
  FakePushService service_;
  std::shared_ptr<OmbrixNetworking> networking_ = std::make_shared<OmbrixNetworking>();
};

// Without a configuration, or with a base URL containing a space, both calls complete before
// returning, on the calling thread, log nothing and never reach the service.
TEST_F(OmbrixNetworkingTest, RequestsThatCannotBeMadeFailAtOnceOnTheCallingThread) {
  struct Case {
    std::optional<std::string> baseURL;
    OmbrixError expected;
  };
  for (const auto& [baseURL, expected] :
       {Case{std::nullopt, OmbrixError::notConfigured},
        Case{std::string("http://exa mple/api"), OmbrixError::invalidURL}}) {
    // A fresh client is needed so that the first case really has no configuration left from SetUp.
    networking_ = std::make_shared<OmbrixNetworking>();
    if (baseURL)
      configure(*baseURL);
    log_.clear();
    std::optional<OmbrixError> registered;
    // The results are captured by reference and checked right after the calls, which holds only
    // because the completion runs before registerDevice returns.
    networking_->registerDevice("a", "tok", deviceInfo(), [&](auto result) {
      EXPECT_FALSE(platform::isMainThread());
      registered = result.error();
    });
    std::optional<OmbrixError> reported;
    networking_->reportStatistics("a", "tok", {}, [&](auto result) { reported = result.error(); });
    EXPECT_EQ(registered, expected);
    EXPECT_EQ(reported, expected);
    EXPECT_TRUE(log_.lines().empty());
  }
  EXPECT_TRUE(service_.requests().empty());
}

TEST_F(OmbrixNetworkingTest, SendsTheRegistrationWithExactlyItsThreeOwnHeaderFields) {
  // Two replies for two registrations whose app id arguments differ; both requests must still use
  // the same path.
  service_.enqueue(Reply::json(200, R"({"code":0,"message":"ok","data":)" + kDevice + "}"));
  service_.enqueue(Reply::json(200, R"({"code":0,"message":"ok","data":)" + kDevice + "}"));
  EXPECT_EQ(*registerDevice("first").result, 7);
  EXPECT_EQ(*registerDevice("second").result, 7);

  const auto requests = service_.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/api/v1/apps/app-1/devices");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("User-Agent"), "OmbrixSDK/1.4.0");
    EXPECT_EQ(request.header("X-App-Key"), kAppKey);
    std::set<std::string> names;
    for (const auto& [name, value] : request.headers)
      names.insert(name);
    // The client's three, and what the HTTP stack adds itself.
    EXPECT_EQ(names, (std::set<std::string>{"Content-Type", "User-Agent", "X-App-Key", "Host",
                                            "Accept", "Content-Length"}));
    // The body is parsed back into a request and must equal deviceInfo's fields plus the token
    // passed to registerDevice.
    const auto body = DeviceRegistrationRequest::fromJSON(boost::json::parse(request.body));
    ASSERT_TRUE(body);
    const auto info = deviceInfo();
    EXPECT_EQ(*body,
              (DeviceRegistrationRequest{"tok", info.bundleId, info.platform, info.channel,
                                         info.pushEnvironment, info.brand, info.model,
                                         info.systemVersion, info.appVersion, info.userAgent}));
  }
  // The logged URL is the base URL plus /apps/app-1/devices, while the target is
  // /api/v1/apps/app-1/devices, so the fake service's base URL ends in /api/v1.
  const std::string url = service_.baseURL() + "/apps/app-1/devices";
  EXPECT_TRUE(log_.contains(Level::debug, "API请求: POST " + url));
  EXPECT_TRUE(log_.contains(Level::debug, "请求体: " + requests[0].body));
  EXPECT_TRUE(log_.contains(Level::debug, "API响应: HTTP 200"));
  // The request line and body are logged at debug level, yet no line may contain the app key.
  for (const auto& line : log_.lines())
    EXPECT_EQ(line.message.find(kAppKey), std::string::npos) << line.message;
}

// CR LF in the key would start a new header; the client refuses it before connecting, fails with
// invalidURL and logs no part of the key.
TEST_F(OmbrixNetworkingTest, AnAppKeyWithALineBreakIsNeverSentNorLogged) {
  const std::string injected = "k\r\nX-Injected: yes";
  networking_->configure(OmbrixConfig("app-1", injected, service_.baseURL()));
  const auto registered = registerDevice();
  // Unlike an unconfigured client, this failure comes back asynchronously on the main thread.
  EXPECT_TRUE(registered.onMain);
  EXPECT_EQ(code(registered.result), static_cast<std::int64_t>(OmbrixError::invalidURL));
  EXPECT_EQ(code(report({}).result), static_cast<std::int64_t>(OmbrixError::invalidURL));

  // The usual failure, once each: not a fault of the network that a retry could mend.
  EXPECT_EQ(log_.count("网络请求失败: Error Domain=NSURLErrorDomain Code=-1000"), 2u);
  // That warning is logged once per scheduled retry, so a count of zero shows this error was not
  // retried.
  EXPECT_EQ(log_.count("设备注册失败"), 0u);
  EXPECT_TRUE(service_.requests().empty());
  // Zero accepted connections shows the client never opened a connection to the service.
  EXPECT_EQ(service_.connectionsAccepted(), 0u);
  for (const auto& line : log_.lines()) {
    EXPECT_EQ(line.message.find(injected), std::string::npos) << line.message;
    EXPECT_EQ(line.message.find("X-Injected"), std::string::npos) << line.message;
  }
}

// Replies to a registration that are not retried: each completes after one attempt.
struct ReplyCase {
  const char* name;
  Reply reply;
  std::int64_t expected; // 0: success with the device id 7
  // Each entry must match at least one captured line at that level whose message starts with the
  // given text.
  std::vector<std::pair<Level, std::string>> logged;
};

class OmbrixNetworkingReplyTest : public OmbrixNetworkingTest,
                                  public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(OmbrixNetworkingReplyTest, MapsTheReply) {
  service_.enqueue(GetParam().reply);
  const auto completed = registerDevice();
  EXPECT_TRUE(completed.onMain);
  EXPECT_EQ(code(completed.result), GetParam().expected);
  if (completed.result) {
    EXPECT_EQ(*completed.result, 7);
  }
  // Matching on a prefix, since messages carry reply text or parser detail after it.
  for (const auto& [level, prefix] : GetParam().logged) {
    bool found = false;
    for (const auto& line : log_.lines())
      found = found || (line.level == level && line.message.starts_with(prefix));
    EXPECT_TRUE(found) << prefix;
  }
  EXPECT_EQ(service_.requests().size(), 1u);
}

// Builds a reply directly rather than through Reply::json, for bodies and statuses where only the
// status matters.
Reply rawStatus(int status, std::string body) {
  Reply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

// Mapping shown: any 2xx envelope with data succeeds whatever its code, and a bare record is read
// after the envelope fails. Null or missing data and unparsable bodies give 1301. 400, 401, 403
// and 422 give 1000 plus the status, e.g. 401 gives 1401. 404, 409, 429, 302 and 600 all give
// 1999.
INSTANTIATE_TEST_SUITE_P(
    Replies, OmbrixNetworkingReplyTest,
    ::testing::Values(ReplyCase{"EnvelopeWhateverItsCode",
                                Reply::json(200,
                                            R"({"code":500,"message":"m","data":)" + kDevice + "}"),
                                0,
                                {{Level::debug, "API响应解析成功 - Code: 500, Message: m"}}},
                      ReplyCase{"BareRecord",
                                Reply::json(201, kDevice),
                                0,
                                {{Level::debug, "标准API格式解析失败，尝试直接解析: "}}},
                      ReplyCase{"ChunkedEnvelope",
                                [] {
                                  // The same envelope sent with chunked framing, so the client
                                  // must reassemble a body that has no declared length.
                                  auto reply = Reply::json(
                                      200, R"({"code":0,"message":"","data":)" + kDevice + "}");
                                  reply.framing = Reply::Framing::chunked;
                                  return reply;
                                }(),
                                0,
                                {}},
                      ReplyCase{"NullData",
                                Reply::json(200, R"({"code":0,"message":"ok","data":null})"),
                                1301,
                                {{Level::warning, "API响应数据为空"}}},
                      ReplyCase{"NoData",
                                Reply::json(200, R"({"code":0,"message":"ok"})"),
                                1301,
                                {{Level::warning, "API响应数据为空"}}},
                      ReplyCase{"EmptyBody",
                                Reply::json(200, ""),
                                1301,
                                {{Level::debug, "标准API格式解析失败，尝试直接解析: "},
                                 {Level::error, "JSON解析失败: "}}},
                      ReplyCase{"MalformedJSON",
                                Reply::json(200, R"({"code":0,)"),
                                1301,
                                {{Level::error, "JSON解析失败: "}}},
                      ReplyCase{"WrongTypes",
                                Reply::json(200, R"({"id":"7","app_id":3})"),
                                1301,
                                {{Level::error, "JSON解析失败: "}}},
                      ReplyCase{"BadRequest", Reply::json(400, "{}"), 1400, {}},
                      ReplyCase{"Unauthorized", Reply::json(401, "{}"), 1401, {}},
                      ReplyCase{"Forbidden", Reply::json(403, "{}"), 1403, {}},
                      ReplyCase{"NotFound", Reply::json(404, "{}"), 1999, {}},
                      ReplyCase{"Conflict", rawStatus(409, ""), 1999, {}},
                      ReplyCase{"TooMany", rawStatus(429, ""), 1999, {}},
                      ReplyCase{"Redirect", rawStatus(302, ""), 1999, {}},
                      ReplyCase{"Status600", rawStatus(600, ""), 1999, {}},
                      ReplyCase{"Validation",
                                Reply::json(422, R"({"code":1,"message":"bad token"})"),
                                1422,
                                {{Level::error, "服务器错误: bad token"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A 422 body is read as an error body with code and message; if it is not one, its raw text is
// appended to a fixed prefix. An empty message produces no error line at all, and a body that is
// not valid UTF-8 is replaced by the prefix text itself.
TEST_F(OmbrixNetworkingTest, AValidationReplyLogsTheMessageItFinds) {
  struct Case {
    std::string body;
    std::vector<std::string> errors;
  };
  // The bytes 0xFF and 0xFE never occur in UTF-8, so this body cannot be logged as text.
  const std::string invalid("\xff\xfe", 2);
  for (const auto& [body, errors] : std::vector<Case>{
           {R"({"code":9,"message":"m1","data":[1,2]})", {"服务器错误: m1"}},
           {R"({"code":9,"message":""})", {}},
           // Neither an envelope nor an error body without a code: the text is the message.
           {R"({"message":"m2"})",
            {R"(验证错误响应解析失败: {"message":"m2"})",
             R"(服务器错误: 请求参数验证失败: {"message":"m2"})"}},
           {"plain text",
            {"验证错误响应解析失败: plain text", "服务器错误: 请求参数验证失败: plain text"}},
           {invalid,
            {"验证错误响应解析失败: 请求参数验证失败",
             "服务器错误: 请求参数验证失败: 请求参数验证失败"}}}) {
    log_.clear();
    service_.enqueue(rawStatus(422, body));
    EXPECT_EQ(code(registerDevice().result), 1422);
    std::vector<std::string> logged;
    for (const auto& line : log_.lines())
      if (line.level == Level::error)
        logged.push_back(line.message);
    EXPECT_EQ(logged, errors) << body;
  }
}

// Three 503 replies and then a success: retry delays double from 1 s, giving 1, 2 and 4 s, and the
// fourth request returns id 7.
TEST_F(OmbrixNetworkingTest, RetriesARegistrationAfterOneTwoAndFourSeconds) {
  platform::DispatchClock::useManualTime();
  for (int i = 0; i < 3; ++i)
    service_.enqueue(Reply::json(503, "{}"));
  service_.enqueue(Reply::json(200, R"({"code":0,"message":"ok","data":)" + kDevice + "}"));
  auto call = pending<std::int64_t>();
  networking_->registerDevice("a", "tok", deviceInfo(), call.completion);

  int attempts = 1;
  for (const char* delay : {"1.0", "2.0", "4.0"}) {
    // Waits until the retry warning has been logged once for each attempt made so far.
    log_.waitFor("设备注册失败", attempts);
    MainLoopThread::flush(); // the retry is scheduled in the task that logged
    EXPECT_TRUE(log_.contains(Level::warning,
                              std::string("设备注册失败，") + delay + "秒后重试: OmbrixError"));
    const auto wait = std::chrono::duration<double>(std::stod(delay));
    // Stopping 1 ms short of the delay must not send a new request and the last millisecond must,
    // which pins each delay exactly.
    platform::DispatchClock::advance(
        std::chrono::duration_cast<platform::DispatchClock::duration>(wait) - 1ms);
    MainLoopThread::flush();
    EXPECT_EQ(log_.count("API请求: "), static_cast<std::size_t>(attempts)) << delay;
    platform::DispatchClock::advance(1ms);
    MainLoopThread::flush();
    EXPECT_EQ(log_.count("API请求: "), static_cast<std::size_t>(++attempts)) << delay;
  }
  const auto completed = testing::await(call.future);
  EXPECT_TRUE(completed.onMain);
  EXPECT_EQ(*completed.result, 7);
  EXPECT_EQ(service_.requests().size(), 4u);
}

// updateDevice shares the registration retry path: three failures are retried, the fourth 500 ends
// the call with 1500, and a further 60 s shows nothing more is scheduled.
TEST_F(OmbrixNetworkingTest, GivesUpAfterTheFourthAttempt) {
  platform::DispatchClock::useManualTime();
  service_.setDefaultReply(Reply::json(500, "{}"));
  auto call = pending<OmbrixVoid>();
  networking_->updateDevice("a", "tok", deviceInfo(), call.completion);
  for (std::size_t failures = 1; failures <= 3; ++failures) {
    log_.waitFor("设备注册失败", failures);
    MainLoopThread::flush();
    // 4 s covers each of the 1, 2 and 4 s delays in turn.
    platform::DispatchClock::advance(4s);
  }
  EXPECT_EQ(code(testing::await(call.future).result), 1500);
  platform::DispatchClock::advance(60s);
  MainLoopThread::flush();
  EXPECT_EQ(service_.requests().size(), 4u);
  EXPECT_EQ(log_.count("设备注册失败"), 3u);
}

TEST_F(OmbrixNetworkingTest, RetriesAfterATransportFailureOrATimeOut) {
  struct Case {
    Reply first;
    const char* transportError;
  };
  for (const auto& [first, transportError] :
       {Case{Reply::doing(Reply::Action::reset), "Code=-1005"},
        Case{Reply::doing(Reply::Action::neverAnswer), "Code=-1001"}}) {
    platform::DispatchClock::useManualTime();
    log_.clear();
    // A fresh service per case, so each starts with its own reply queue and request count.
    FakePushService service;
    configure(service.baseURL());
    service.enqueue(first);
    service.enqueue(Reply::json(200, kDevice));
    auto call = pending<std::int64_t>();
    networking_->registerDevice("a", "tok", deviceInfo(), call.completion);
    // Waits for the first request to arrive before making it fail by reset or by silence.
    service.waitForRequests(1);
    if (first.action == Reply::Action::reset) {
      log_.waitFor("设备注册失败");
    } else {
      // A silent server is given up after 30 seconds without progress; progress noted after an
      // advance restarts that limit, so advance until the attempt has failed.
      for (auto guard = std::chrono::steady_clock::now() + testing::hangGuard;
           log_.count("设备注册失败") == 0 && std::chrono::steady_clock::now() < guard;) {
        platform::DispatchClock::advance(30s);
        std::this_thread::sleep_for(10ms);
      }
    }
    MainLoopThread::flush(); // the retry is scheduled in the task that logged
    // Transport failures are retried like 5xx replies, starting at 1 s: a reset gives -1005 and a
    // silent server -1001.
    EXPECT_TRUE(log_.contains(Level::warning, "设备注册失败，1.0秒后重试: OmbrixError"));
    EXPECT_EQ(
        log_.count(std::string("网络请求失败: Error Domain=NSURLErrorDomain ") + transportError),
        1u);
    // The retry may have come within the last advance already; if not, it comes 1 s later.
    if (log_.count("API请求: ") == 1)
      platform::DispatchClock::advance(1s);
    EXPECT_EQ(*testing::await(call.future).result, 7);
    EXPECT_EQ(service.requests().size(), 2u);
    platform::DispatchClock::useRealTime();
  }
}

// Statistics are sent in one attempt only: an empty 204 and an unparsable 200 both count as
// success, 400 maps to 1400, and 503 ends with 1500 without a retry.
TEST_F(OmbrixNetworkingTest, ReportsStatisticsOnceWithoutTheEventIds) {
  const std::vector<StatisticsEvent> events{
      StatisticsEvent(42, std::string("k1"), StatisticsEventType::click, 1700000000),
      StatisticsEvent(std::nullopt, std::nullopt, StatisticsEventType::open, 1700000001)};
  struct Case {
    Reply reply;
    std::int64_t expected;
  };
  for (const auto& [reply, expected] :
       {Case{rawStatus(204, ""), 0}, Case{Reply::json(200, "not json at all"), 0},
        Case{Reply::json(400, "{}"), 1400}, Case{Reply::json(503, "{}"), 1500}}) {
    const auto before = service_.requests().size();
    service_.enqueue(reply);
    const auto completed = report(events);
    EXPECT_TRUE(completed.onMain);
    EXPECT_EQ(code(completed.result), expected);
    const auto requests = service_.requests();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().target, "/api/v1/apps/app-1/push/statistics/report");
    // Bodies are compared as parsed JSON so key order does not matter; each event carries only
    // push_log_id and dedup_key when set, plus event and timestamp.
    EXPECT_EQ(boost::json::parse(requests.back().body),
              boost::json::parse(R"({"device_token":"device-token","statistics":[)"
                                 R"({"push_log_id":42,"dedup_key":"k1","event":"click",)"
                                 R"("timestamp":1700000000},)"
                                 R"({"event":"open","timestamp":1700000001}]})"));
  }
}

// A certificate issued by the test PKI is trusted, while a self-signed one fails with 1200 and the
// service never sees a request.
TEST_F(OmbrixNetworkingTest, TalksTLSAndRefusesAServerItCannotTrust) {
  FakePushService trusted(FakePushService::Transport::tls);
  configure(trusted.baseURL());
  EXPECT_EQ(code(report({}).result), 0);

  FakePushService selfSigned(TestPKI::shared().selfSigned());
  configure(selfSigned.baseURL());
  EXPECT_EQ(code(report({}).result), 1200);
  EXPECT_EQ(log_.count("网络请求失败: Error Domain=NSURLErrorDomain Code=-1200"), 1u);
  EXPECT_TRUE(selfSigned.requests().empty());
}

// Ten sequential reports over TLS must cost one handshake, so the connection is kept and reused
// between requests.
TEST_F(OmbrixNetworkingTest, ABurstOfRequestsSharesOneConnection) {
  FakePushService service(FakePushService::Transport::tls);
  configure(service.baseURL());
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(code(report({}).result), 0);
  EXPECT_EQ(service.handshakes(), 1u);
}

// secondsText always shows at least one decimal, as in the retry warnings, and
// httpMethodFromRawValue matches case-sensitively.
TEST(OmbrixNetworkingHelpersTest, WritesSecondsWithAtLeastOneDecimal) {
  EXPECT_EQ(detail::secondsText(1), "1.0");
  EXPECT_EQ(detail::secondsText(4), "4.0");
  EXPECT_EQ(detail::secondsText(0.5), "0.5");
  EXPECT_EQ(OmbrixNetworking::httpMethodFromRawValue("POST"), OmbrixNetworking::HTTPMethod::POST);
  EXPECT_FALSE(OmbrixNetworking::httpMethodFromRawValue("post"));
}

} // namespace
} // namespace ombrix
