// The device console's notification commands: the simulated user's authorisation answer, the
// push-token service, remote notifications, foreground presentations, responses, the
// notification centre's delegate slot, and their part of the state snapshot.
#include "platform/application/Application.h"
#include "platform/application/ApplicationDelegate.h"
#include "platform/application/PushTokenService.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/WorkInFlight.h"
#include "platform/foundation/Sandbox.h"
#include "platform/host/ConsoleHost.h"
#include "platform/host/ConsoleWriter.h"
#include "platform/notifications/UserNotificationCenter.h"

#include <boost/json.hpp>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <unistd.h>

namespace {

using namespace platform;
namespace json = boost::json;
namespace fs = std::filesystem;

/// How a test delegate treats the completion handlers it gets.
enum class Handling { callAtOnce, keep, drop };

// Records each remote-notification payload and each registered token. According to handling, it
// calls the fetch completion at once, stores a call to it in kept for the test to run later, or
// drops it without calling it.
class TestAppDelegate : public ApplicationDelegate {
public:
  void
  didReceiveRemoteNotification(Application&, const Dictionary& userInfo,
                               std::function<void(BackgroundFetchResult)> completion) override {
    received.push_back(userInfo);
    if (handling == Handling::callAtOnce)
      completion(result);
    else if (handling == Handling::keep)
      kept = [completion, this] { completion(result); };
  }
  // Each registration outcome that reaches the delegate as a token is added here.
  void didRegisterForRemoteNotifications(Application&, const Data& token) override {
    tokens.push_back(token);
  }

  Handling handling = Handling::callAtOnce;
  BackgroundFetchResult result = BackgroundFetchResult::newData;
  std::vector<Dictionary> received;
  std::vector<Data> tokens;
  // The stored call reads result through this when it runs, not when it was stored.
  std::function<void()> kept;
};

/// A notification-centre delegate of a test, standing for another component.
class TestCenterDelegate : public UserNotificationCenterDelegate,
                           public UserNotificationCenterDelegate::WillPresent,
                           public UserNotificationCenterDelegate::DidReceive {
public:
  // Records the notification and answers with banner, sound and badge. The answer comes at once,
  // later through kept, or never, according to handling.
  void willPresentNotification(UserNotificationCenter&, const Notification& notification,
                               PresentationCompletion completion) override {
    presented.push_back(notification);
    auto options = PresentationOptions(PresentationOptions::banner | PresentationOptions::sound |
                                       PresentationOptions::badge);
    if (handling == Handling::callAtOnce)
      completion(options);
    else if (handling == Handling::keep)
      kept = [completion, options] { completion(options); };
  }
  // Records the response and handles its completion the same way. kept holds only the completion
  // stored last.
  void didReceiveNotificationResponse(UserNotificationCenter&, const NotificationResponse& response,
                                      ResponseCompletion completion) override {
    responses.push_back(response);
    if (handling == Handling::callAtOnce)
      completion();
    else if (handling == Handling::keep)
      kept = completion;
  }

  Handling handling = Handling::callAtOnce;
  std::vector<Notification> presented;
  std::vector<NotificationResponse> responses;
  std::function<void()> kept;
};

// Each test gets its own data root. It starts with a reset notification centre, the device push
// token, a reset application whose delegate is appDelegate_, and a sink that parses every written
// line into lines_.
class NotificationCommandsTest : public ::testing::Test {
protected:
  void SetUp() override {
    // This counts setups within the process, so two tests in one run never share a data root.
    static int runs = 0;
    root_ = fs::temp_directory_path() /
            ("velnor-console-notify-" + std::to_string(::getpid()) + "-" + std::to_string(++runs));
    Sandbox::setDataRoot(root_);
    UserNotificationCenter::current().resetForTesting();
    PushTokenService::shared().useDeviceToken();
    Application::shared().resetForTesting();
    Application::shared().setDelegate(&appDelegate_);
    ConsoleWriter::shared().setSink([this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(json::parse(line).as_object());
    });
    // An empty start request is enough here, because these tests send only os commands.
    host_.startWithoutReader(HostStartRequest{});
  }
  // Pending answers and main-loop work finish before the shared singletons are reset and the sink
  // cleared. That way no late callback reaches a sink or delegate that is gone. The data root is
  // removed last.
  void TearDown() override {
    WorkInFlight::waitForIdle(std::chrono::seconds(10));
    MainLoop::drain();
    ConsoleWriter::shared().setSink(nullptr);
    Application::shared().setDelegate(nullptr);
    UserNotificationCenter::current().resetForTesting();
    PushTokenService::shared().useDeviceToken();
    fs::remove_all(root_);
  }

  /// Sends one request and returns its answer once every pending answer has been written.
  json::object ask(const std::string& line) {
    auto parsed = json::parse(line).as_object();
    host_.handleLine(line);
    // The id is read from the request itself, so every line passed to ask must carry an integer
    // id.
    return answer(parsed.at("id").as_int64());
  }
  json::object answer(std::int64_t id) {
    // Waits for idle before searching. An answer held back by a kept completion is only found
    // after that completion has run.
    WorkInFlight::waitForIdle(std::chrono::seconds(60));
    std::lock_guard lock(mutex_);
    for (const auto& line : lines_)
      if (const auto* given = line.if_contains("id"); given && *given == id)
        return line;
    return {};
  }
  // Looks without waiting. Tests use it to show that an answer is still held back while a
  // completion has not been called.
  bool answered(std::int64_t id) {
    std::lock_guard lock(mutex_);
    return std::any_of(lines_.begin(), lines_.end(), [id](const auto& line) {
      const auto* given = line.if_contains("id");
      return given && *given == id;
    });
  }
  // State requests take ids from 1001 upward, which keeps them apart from the small ids the tests
  // choose.
  json::object state() {
    return ask(R"({"id":)" + std::to_string(++stateId_) + R"(,"os":"state"})");
  }

  std::int64_t stateId_ = 1000;
  fs::path root_;
  TestAppDelegate appDelegate_;
  ConsoleHost host_;
  std::mutex mutex_;
  std::vector<json::object> lines_;
};

struct BadRequest {
  const char* line;
  const char* message;
};

// Each malformed os request answers with ok false and a message about the field. The lines are
// cleared between cases because every case reuses id 1, and answer returns the first match.
TEST_F(NotificationCommandsTest, BadArgumentsAreRefusedWithAMessage) {
  const std::vector<BadRequest> cases = {
      {R"({"id":1,"os":"authorization","answer":"maybe"})",
       R"("answer" must be grant, deny or error)"},
      {R"({"id":1,"os":"authorization","answer":true})",
       R"("answer" must be grant, deny or error)"},
      {R"({"id":1,"os":"authorization","status":2})",
       R"("status" must be notDetermined, denied, authorized, provisional or ephemeral)"},
      {R"({"id":1,"os":"apns","token":"0g"})",
       R"("token" must be a non-empty text of hexadecimal digit pairs)"},
      {R"({"id":1,"os":"apns","token":"abc"})",
       R"("token" must be a non-empty text of hexadecimal digit pairs)"},
      {R"({"id":1,"os":"apns","token":""})",
       R"("token" must be a non-empty text of hexadecimal digit pairs)"},
      {R"({"id":1,"os":"apns","token":[1]})",
       R"("token" must be a non-empty text of hexadecimal digit pairs)"},
      {R"({"id":1,"os":"apns","error":""})", R"("error" must be a non-empty text)"},
      {R"({"id":1,"os":"apns","error":7})", R"("error" must be a non-empty text)"},
      {R"({"id":1,"os":"apns","token":"00","error":"x"})",
       R"(give one of "token", "error" and "default")"},
      {R"({"id":1,"os":"apns","default":false})", R"("default" must be true)"},
      {R"({"id":1,"os":"remoteNotification"})", R"("userInfo" must be an object)"},
      {R"({"id":1,"os":"remoteNotification","userInfo":[1]})", R"("userInfo" must be an object)"},
      {R"({"id":1,"os":"present","userInfo":"x"})", R"("userInfo" must be an object)"},
      {R"({"id":1,"os":"respond","action":"default"})", R"("userInfo" must be an object)"},
      {R"({"id":1,"os":"respond","userInfo":{},"action":5})",
       R"("action" must be default, dismiss or an action identifier)"},
      {R"({"id":1,"os":"respond","userInfo":{},"action":""})",
       R"("action" must be default, dismiss or an action identifier)"},
      {R"({"id":1,"os":"replaceNotificationDelegate","delegate":"someone"})",
       R"("delegate" must be console, chaining or none)"},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lock(mutex_);
      lines_.clear();
    }
    EXPECT_EQ(ask(c.line), (json::object{{"id", 1}, {"ok", false}, {"message", c.message}}))
        << c.line;
  }
  // Refused requests change nothing: the user's answer stays grant, and the push service still
  // yields a token.
  EXPECT_EQ(UserNotificationCenter::current().authorizationAnswer(), AuthorizationAnswer::grant);
  EXPECT_TRUE(std::holds_alternative<Data>(PushTokenService::shared().outcome()));
}

// Without arguments, the request reports the current answer and status. answer and status can be
// set on their own or together.
TEST_F(NotificationCommandsTest, AuthorizationSetsTheUsersAnswerAndTheStatus) {
  EXPECT_EQ(
      ask(R"({"id":1,"os":"authorization"})"),
      (json::object{
          {"id", 1}, {"ok", true}, {"answer", "grant"}, {"authorizationStatus", "notDetermined"}}));
  EXPECT_EQ(ask(R"({"id":2,"os":"authorization","answer":"deny"})").at("answer"), "deny");
  EXPECT_EQ(UserNotificationCenter::current().authorizationAnswer(), AuthorizationAnswer::deny);
  EXPECT_EQ(
      ask(R"({"id":3,"os":"authorization","answer":"error","status":"provisional"})"),
      (json::object{
          {"id", 3}, {"ok", true}, {"answer", "error"}, {"authorizationStatus", "provisional"}}));
  // The state snapshot reflects both settings made above.
  auto snapshot = state();
  EXPECT_EQ(snapshot.at("authorizationStatus"), "provisional");
  EXPECT_EQ(snapshot.at("authorizationAnswer"), "error");
}

TEST_F(NotificationCommandsTest, ApnsSetsWhatRegistrationYields) {
  auto deviceToken = ask(R"({"id":1,"os":"apns"})");
  ASSERT_TRUE(deviceToken.at("ok").as_bool());
  // The default device token is 64 hexadecimal digits, that is 32 bytes.
  EXPECT_EQ(deviceToken.at("token").as_string().size(), 64U);

  // Token text is accepted in any case and echoed in lower case.
  EXPECT_EQ(ask(R"({"id":2,"os":"apns","token":"00AbFf"})"),
            (json::object{{"id", 2}, {"ok", true}, {"token", "00abff"}}));
  Application::shared().registerForRemoteNotifications();
  // Registration reaches the application delegate through the main loop, so the loop is drained
  // before checking.
  MainLoop::drain();
  ASSERT_EQ(appDelegate_.tokens.size(), 1U);
  EXPECT_EQ(appDelegate_.tokens[0], (Data{{0x00, 0xab, 0xff}}));

  // An error text replaces the token. The push service then yields an Error with code 3000.
  EXPECT_EQ(ask(R"({"id":3,"os":"apns","error":"no entitlement"})"),
            (json::object{{"id", 3}, {"ok", true}, {"error", "no entitlement"}}));
  auto outcome = PushTokenService::shared().outcome();
  ASSERT_TRUE(std::holds_alternative<Error>(outcome));
  EXPECT_EQ(std::get<Error>(outcome).code, 3000);

  // default gives back the same device token seen in the first request.
  EXPECT_EQ(ask(R"({"id":4,"os":"apns","default":true})").at("token"), deviceToken.at("token"));
}

TEST_F(NotificationCommandsTest, ARemoteNotificationAnswersWithTheFetchResult) {
  const std::vector<std::pair<BackgroundFetchResult, const char*>> cases = {
      {BackgroundFetchResult::newData, "newData"},
      {BackgroundFetchResult::noData, "noData"},
      {BackgroundFetchResult::failed, "failed"},
  };
  std::int64_t id = 0;
  // Each round sets the result the delegate will report, and the answer must name that result.
  for (const auto& [result, name] : cases) {
    appDelegate_.result = result;
    ++id;
    EXPECT_EQ(
        ask(R"({"id":)" + std::to_string(id) +
            R"(,"os":"remoteNotification","userInfo":{"aps":{"content-available":1},"k":"v"}})"),
        (json::object{{"id", id}, {"ok", true}, {"fetchResult", name}}));
  }
  // Nested JSON objects in userInfo arrive as nested Dictionary values, with the number 1 kept as
  // an integer.
  ASSERT_EQ(appDelegate_.received.size(), 3U);
  EXPECT_EQ(appDelegate_.received[0],
            (Dictionary{{Value("aps"), Value(Dictionary{{Value("content-available"), Value(1)}})},
                        {Value("k"), Value("v")}}));
}

// With the completion kept, the request stays unanswered until the test runs the stored call.
TEST_F(NotificationCommandsTest, ARemoteNotificationWaitsForTheFetchCompletion) {
  appDelegate_.handling = Handling::keep;
  host_.handleLine(R"({"id":1,"os":"remoteNotification","userInfo":{}})");
  // A zero wait that fails shows the request still counts as work in flight.
  EXPECT_FALSE(WorkInFlight::waitForIdle(std::chrono::milliseconds(0)));
  EXPECT_FALSE(answered(1));
  ASSERT_TRUE(appDelegate_.kept);
  // kept is cleared before the stored call runs, so the fixture holds no stale completion.
  std::exchange(appDelegate_.kept, nullptr)();
  EXPECT_EQ(answer(1), (json::object{{"id", 1}, {"ok", true}, {"fetchResult", "newData"}}));

  // A completion released without being called is detected and answered as a failure, so the
  // request does not hang.
  appDelegate_.handling = Handling::drop;
  EXPECT_EQ(ask(R"({"id":2,"os":"remoteNotification","userInfo":{}})"),
            (json::object{{"id", 2},
                          {"ok", false},
                          {"message", "the application delegate let go of the fetch completion "
                                      "handler without calling it"}}));
  // Without an application delegate, the request fails at once with its own message.
  Application::shared().setDelegate(nullptr);
  EXPECT_EQ(
      ask(R"({"id":3,"os":"remoteNotification","userInfo":{}})"),
      (json::object{{"id", 3}, {"ok", false}, {"message", "the application has no delegate"}}));
}

// With no centre delegate, present still creates a notification with a 36-character identifier. It
// reports nothing delivered, no options and a null delegate. respond without an action uses the
// default action identifier.
TEST_F(NotificationCommandsTest, PresentAndRespondWithoutADelegateDeliverNothing) {
  auto presented = ask(R"({"id":1,"os":"present","userInfo":{"a":1}})");
  EXPECT_EQ(presented.at("ok"), true);
  EXPECT_EQ(presented.at("delivered"), false);
  EXPECT_EQ(presented.at("options"), json::array());
  EXPECT_EQ(presented.at("optionsValue"), 0);
  EXPECT_EQ(presented.at("delegate"), nullptr);
  EXPECT_EQ(presented.at("identifier").as_string().size(), 36U);
  auto responded = ask(R"({"id":2,"os":"respond","userInfo":{"a":1}})");
  EXPECT_EQ(responded.at("ok"), true);
  EXPECT_EQ(responded.at("delivered"), false);
  EXPECT_EQ(responded.at("actionIdentifier"), "com.apple.UNNotificationDefaultActionIdentifier");
}

TEST_F(NotificationCommandsTest, TheCentresDelegateGetsPresentationsAndResponses) {
  auto delegate = std::make_shared<TestCenterDelegate>();
  UserNotificationCenter::current().setDelegate(delegate);
  auto presented = ask(R"({"id":1,"os":"present","userInfo":{"aps":{"alert":"hi"}}})");
  EXPECT_EQ(presented.at("ok"), true);
  EXPECT_EQ(presented.at("delivered"), true);
  // Options come back as names in a fixed order, not in the order the delegate combined them.
  EXPECT_EQ(presented.at("options"), (json::array{"badge", "sound", "banner"}));
  EXPECT_EQ(presented.at("optionsValue"), 19);
  // The delegate is reported by its class name.
  EXPECT_EQ(presented.at("delegate"), "TestCenterDelegate");
  ASSERT_EQ(delegate->presented.size(), 1U);
  EXPECT_EQ(delegate->presented[0].request.identifier, presented.at("identifier").as_string());
  EXPECT_EQ(delegate->presented[0].request.content.userInfo,
            (Dictionary{{Value("aps"), Value(Dictionary{{Value("alert"), Value("hi")}})}}));

  // "default", an omitted action and "dismiss" map to the system identifiers. Any other non-empty
  // text is used as the identifier itself.
  const std::vector<std::pair<const char*, const char*>> actions = {
      {R"(,"action":"default")", "com.apple.UNNotificationDefaultActionIdentifier"},
      {"", "com.apple.UNNotificationDefaultActionIdentifier"},
      {R"(,"action":"dismiss")", "com.apple.UNNotificationDismissActionIdentifier"},
      {R"(,"action":"REPLY")", "REPLY"},
  };
  std::int64_t id = 10;
  for (const auto& [action, identifier] : actions) {
    // These ids start at 11, apart from the present request's id 1.
    auto line =
        R"({"id":)" + std::to_string(++id) + R"(,"os":"respond","userInfo":{"n":1})" + action + "}";
    auto responded = ask(line);
    EXPECT_EQ(responded.at("ok"), true) << line;
    EXPECT_EQ(responded.at("delivered"), true) << line;
    EXPECT_EQ(responded.at("actionIdentifier"), identifier) << line;
    ASSERT_FALSE(delegate->responses.empty());
    EXPECT_EQ(delegate->responses.back().actionIdentifier, identifier);
    EXPECT_EQ(delegate->responses.back().notification.request.content.userInfo,
              (Dictionary{{Value("n"), Value(1)}}));
  }
}

// present and respond hold their answers until the kept completion runs. If the completion is
// dropped, they fail with a message.
TEST_F(NotificationCommandsTest, PresentAndRespondWaitForTheCompletion) {
  auto delegate = std::make_shared<TestCenterDelegate>();
  delegate->handling = Handling::keep;
  UserNotificationCenter::current().setDelegate(delegate);
  host_.handleLine(R"({"id":1,"os":"present","userInfo":{}})");
  EXPECT_FALSE(answered(1));
  ASSERT_TRUE(delegate->kept);
  // Running the kept presentation completion releases the answer with the delegate's options.
  std::exchange(delegate->kept, nullptr)();
  EXPECT_EQ(answer(1).at("options"), (json::array{"badge", "sound", "banner"}));
  host_.handleLine(R"({"id":2,"os":"respond","userInfo":{}})");
  EXPECT_FALSE(answered(2));
  std::exchange(delegate->kept, nullptr)();
  EXPECT_EQ(answer(2).at("delivered"), true);

  delegate->handling = Handling::drop;
  const char* dropped = "the notification delegate let go of the completion handler without "
                        "calling it";
  EXPECT_EQ(ask(R"({"id":3,"os":"present","userInfo":{}})"),
            (json::object{{"id", 3}, {"ok", false}, {"message", dropped}}));
  EXPECT_EQ(ask(R"({"id":4,"os":"respond","userInfo":{},"action":"dismiss"})"),
            (json::object{{"id", 4}, {"ok", false}, {"message", dropped}}));
}

// Replacing without a "delegate" field installs the console's own delegate. It answers
// presentations with sound, list and banner, and counts what it receives in the state snapshot.
TEST_F(NotificationCommandsTest, TheConsolesDelegateTakesTheSlotAndCountsWhatItGets) {
  auto before = state();
  // Counts are compared as differences from the earlier snapshot, and a missing section counts as
  // 0, so the check holds whatever the counts were before.
  auto counted = [](const json::object& snapshot, const char* what) -> std::int64_t {
    const auto* counts = snapshot.if_contains("consoleNotificationDelegate");
    return counts ? counts->at(what).as_int64() : 0;
  };
  EXPECT_EQ(before.at("notificationDelegate"), nullptr);

  EXPECT_EQ(ask(R"({"id":1,"os":"replaceNotificationDelegate"})"),
            (json::object{
                {"id", 1}, {"ok", true}, {"notificationDelegate", "ConsoleNotificationDelegate"}}));
  auto presented = ask(R"({"id":2,"os":"present","userInfo":{}})");
  EXPECT_EQ(presented.at("options"), (json::array{"sound", "list", "banner"}));
  EXPECT_EQ(presented.at("delegate"), "ConsoleNotificationDelegate");
  ask(R"({"id":3,"os":"respond","userInfo":{},"action":"dismiss"})");
  ask(R"({"id":4,"os":"respond","userInfo":{}})");
  auto after = state();
  EXPECT_EQ(after.at("notificationDelegate"), "ConsoleNotificationDelegate");
  EXPECT_EQ(counted(after, "presentations") - counted(before, "presentations"), 1);
  EXPECT_EQ(counted(after, "responses") - counted(before, "responses"), 2);

  // "none" empties the slot, and the answer reports a null delegate.
  EXPECT_EQ(ask(R"({"id":5,"os":"replaceNotificationDelegate","delegate":"none"})"),
            (json::object{{"id", 5}, {"ok", true}, {"notificationDelegate", nullptr}}));
  EXPECT_EQ(state().at("notificationDelegate"), nullptr);
}

// The chaining delegate takes the slot but passes each presentation and response on to the
// delegate that held the slot before it, while counting them itself.
TEST_F(NotificationCommandsTest, TheChainingDelegatePassesEachCallbackOnToThePreviousHolder) {
  auto counted = [](const json::object& snapshot, const char* delegate,
                    const char* what) -> std::int64_t {
    const auto* counts = snapshot.if_contains(delegate);
    return counts ? counts->at(what).as_int64() : 0;
  };
  auto previous = std::make_shared<TestCenterDelegate>();
  UserNotificationCenter::current().setDelegate(previous);
  auto before = state();

  EXPECT_EQ(ask(R"({"id":1,"os":"replaceNotificationDelegate","delegate":"chaining"})"),
            (json::object{{"id", 1},
                          {"ok", true},
                          {"notificationDelegate", "ChainingNotificationDelegate"}}));
  // Taken again while it holds the slot, it keeps passing on to the same holder, not to itself.
  ask(R"({"id":2,"os":"replaceNotificationDelegate","delegate":"chaining"})");
  auto presented = ask(R"({"id":3,"os":"present","userInfo":{}})");
  EXPECT_EQ(presented.at("delegate"), "ChainingNotificationDelegate");
  // The options are the previous holder's banner, sound and badge, returned through the chain.
  EXPECT_EQ(presented.at("options"), (json::array{"badge", "sound", "banner"}))
      << "the previous holder chose";
  EXPECT_EQ(ask(R"({"id":4,"os":"respond","userInfo":{},"action":"dismiss"})").at("delivered"),
            true);
  EXPECT_EQ(previous->presented.size(), 1U);
  ASSERT_EQ(previous->responses.size(), 1U);
  EXPECT_EQ(previous->responses[0].actionIdentifier,
            "com.apple.UNNotificationDismissActionIdentifier");
  auto after = state();
  EXPECT_EQ(after.at("notificationDelegate"), "ChainingNotificationDelegate");
  EXPECT_EQ(counted(after, "chainingNotificationDelegate", "presentations") -
                counted(before, "chainingNotificationDelegate", "presentations"),
            1);
  EXPECT_EQ(counted(after, "chainingNotificationDelegate", "responses") -
                counted(before, "chainingNotificationDelegate", "responses"),
            1);

  // The previous holder gone, it presents and completes by itself.
  previous.reset();
  // With no holder to pass on to, it answers with sound, list and banner itself.
  EXPECT_EQ(ask(R"({"id":5,"os":"present","userInfo":{}})").at("options"),
            (json::array{"sound", "list", "banner"}));
  EXPECT_EQ(ask(R"({"id":6,"os":"respond","userInfo":{}})").at("delivered"), true);
}

// An observer that puts its keeper back after every change keeps the slot. Both replace commands
// report the keeper as the holder, while the observer saw the console delegate and then an empty
// slot arrive.
TEST_F(NotificationCommandsTest, AComponentThatWatchesTheSlotMayTakeItBack) {
  auto keeper = std::make_shared<TestCenterDelegate>();
  auto& center = UserNotificationCenter::current();
  center.setDelegate(keeper);
  std::vector<json::value> newcomers;
  auto observation = center.observeDelegate([&](UserNotificationCenter& c, const DelegateChange&) {
    auto current = c.delegate();
    // Returning when the keeper already holds the slot stops the observer's own setDelegate from
    // triggering it without end.
    if (current == keeper)
      return;
    // A newcomer is recorded by its class name, or as null when the slot was emptied.
    newcomers.emplace_back(current ? json::value(current->className()) : json::value(nullptr));
    c.setDelegate(keeper);
  });
  EXPECT_EQ(ask(R"({"id":1,"os":"replaceNotificationDelegate"})").at("notificationDelegate"),
            "TestCenterDelegate");
  EXPECT_EQ(ask(R"({"id":2,"os":"replaceNotificationDelegate","delegate":"none"})")
                .at("notificationDelegate"),
            "TestCenterDelegate");
  EXPECT_EQ(newcomers, (std::vector<json::value>{"ConsoleNotificationDelegate", nullptr}));
}

// The state snapshot reports the badge number, the status set directly, the user's answer still at
// grant, the delegate's class name and a shakeToEdit entry.
TEST_F(NotificationCommandsTest, StateCarriesTheBadgeAuthorisationAndSlot) {
  Application::shared().setApplicationIconBadgeNumber(4);
  auto delegate = std::make_shared<TestCenterDelegate>();
  UserNotificationCenter::current().setDelegate(delegate);
  UserNotificationCenter::current().setAuthorizationStatus(AuthorizationStatus::denied);
  auto snapshot = state();
  EXPECT_EQ(snapshot.at("ok"), true);
  EXPECT_EQ(snapshot.at("badge"), 4);
  EXPECT_EQ(snapshot.at("authorizationStatus"), "denied");
  EXPECT_EQ(snapshot.at("authorizationAnswer"), "grant");
  EXPECT_EQ(snapshot.at("notificationDelegate"), "TestCenterDelegate");
  EXPECT_TRUE(snapshot.contains("shakeToEdit"));
  // Once the test's only shared pointer is released, the slot reads as empty. This shows the
  // centre does not keep its delegate alive.
  delegate.reset();
  EXPECT_EQ(ask(R"({"id":2,"os":"state"})").at("notificationDelegate"), nullptr);
}

} // namespace
