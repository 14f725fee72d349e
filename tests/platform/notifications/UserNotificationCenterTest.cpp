// The notification centre: its weakly held delegate slot and the slot's observation,
// authorisation answers, settings, and the badge count by system version.
#include "platform/notifications/UserNotificationCenter.h"

#include "platform/application/Application.h"
#include "platform/application/Device.h"
#include "tests/platform/dispatch/TestSupport.h"

#include <cctype>
#include <future>
#include <gtest/gtest.h>
#include <ostream>
#include <thread>

namespace {

using namespace platform;
using platform::testing::await;

// Implements no callbacks; these tests only need an object to put in the slot.
class PlainDelegate : public UserNotificationCenterDelegate {};

class UserNotificationCenterTest : public ::testing::Test {
protected:
  // Device and Application are process-wide, so their system version and badge number are reset on
  // both sides of each test to keep tests from seeing one another's values.
  void SetUp() override {
    Device::current().resetForTesting();
    Application::shared().resetForTesting();
  }
  void TearDown() override {
    Device::current().resetForTesting();
    Application::shared().resetForTesting();
  }

  // onCallbackQueue is taken inside the completion, since whether it ran on the centre's callback
  // queue can only be checked on that thread.
  struct AuthorizationResult {
    bool granted = false;
    std::optional<Error> error;
    bool onCallbackQueue = false;
  };
  // Blocks on the future until the completion runs; the lambda captures done by reference, which
  // stays valid because await does not return before the completion sets it.
  AuthorizationResult requestAuthorization() {
    std::promise<AuthorizationResult> done;
    auto future = done.get_future();
    center_.requestAuthorization(
        AuthorizationOptions(AuthorizationOptions::alert | AuthorizationOptions::badge |
                             AuthorizationOptions::sound),
        [&](bool granted, std::optional<Error> error) {
          done.set_value({granted, std::move(error), center_.callbackQueue().isCurrent()});
        });
    return await(future);
  }
  NotificationSettings settings() {
    std::promise<NotificationSettings> done;
    auto future = done.get_future();
    center_.getNotificationSettings([&](NotificationSettings settings) {
      EXPECT_TRUE(center_.callbackQueue().isCurrent());
      done.set_value(settings);
    });
    return await(future);
  }
  std::optional<Error> setBadgeCount(std::int64_t count) {
    std::promise<std::optional<Error>> done;
    auto future = done.get_future();
    center_.setBadgeCount(count, [&](std::optional<Error> error) {
      EXPECT_TRUE(center_.callbackQueue().isCurrent());
      done.set_value(std::move(error));
    });
    return await(future);
  }

  UserNotificationCenter center_;
};

TEST_F(UserNotificationCenterTest, TheSlotHoldsItsDelegateWeakly) {
  EXPECT_EQ(center_.delegate(), nullptr);
  auto delegate = std::make_shared<PlainDelegate>();
  center_.setDelegate(delegate);
  EXPECT_EQ(center_.delegate(), delegate);
  // A use count of 1 shows setDelegate kept no strong reference.
  EXPECT_EQ(delegate.use_count(), 1);

  int changes = 0;
  // The observation is kept in a variable because it lasts only as long as that object, as the
  // scoped case in a later test shows.
  auto observation = center_.observeDelegate([&](auto&, const DelegateChange&) { ++changes; });
  delegate.reset();
  EXPECT_EQ(center_.delegate(), nullptr);
  EXPECT_EQ(changes, 0) << "a delegate that goes away empties the slot without a change";
}

TEST_F(UserNotificationCenterTest, ObserversSeeOldAndNewOnEverySet) {
  auto first = std::make_shared<PlainDelegate>();
  auto second = std::make_shared<PlainDelegate>();
  std::vector<std::pair<UserNotificationCenterDelegate*, UserNotificationCenterDelegate*>> seen;
  auto observation =
      center_.observeDelegate([&](UserNotificationCenter& center, const DelegateChange& change) {
        EXPECT_EQ(&center, &center_);
        // The observer reads the slot itself and finds the new value, so observers run after the
        // change is made.
        EXPECT_EQ(center.delegate(), change.newValue) << "observers run after the slot has changed";
        seen.emplace_back(change.oldValue.get(), change.newValue.get());
      });
  center_.setDelegate(first);
  // Setting the same delegate again still notifies, giving the {first, first} entry.
  center_.setDelegate(first);
  center_.setDelegate(second);
  center_.setDelegate(nullptr);
  using Pair = std::pair<UserNotificationCenterDelegate*, UserNotificationCenterDelegate*>;
  EXPECT_EQ(seen, (std::vector<Pair>{{nullptr, first.get()},
                                     {first.get(), first.get()},
                                     {first.get(), second.get()},
                                     {second.get(), nullptr}}));
}

TEST_F(UserNotificationCenterTest, AnObserverMayPutItsOwnDelegateBack) {
  auto keeper = std::make_shared<PlainDelegate>();
  auto newcomer = std::make_shared<PlainDelegate>();
  center_.setDelegate(keeper);
  std::vector<std::shared_ptr<UserNotificationCenterDelegate>> replaced;
  int calls = 0;
  auto observation =
      center_.observeDelegate([&](UserNotificationCenter& center, const DelegateChange& change) {
        ++calls;
        // Putting keeper back is itself a change that reaches this observer again; without this
        // check it would set keeper again on every nested call. Trace: newcomer (call 1, puts
        // keeper back), keeper (call 2, returns), nullptr (call 3, puts keeper back), keeper (call
        // 4, returns).
        if (center.delegate() == keeper)
          return;
        replaced.push_back(change.newValue);
        center.setDelegate(keeper);
      });
  center_.setDelegate(newcomer);
  center_.setDelegate(nullptr);
  EXPECT_EQ(center_.delegate(), keeper);
  EXPECT_EQ(replaced,
            (std::vector<std::shared_ptr<UserNotificationCenterDelegate>>{newcomer, nullptr}));
  EXPECT_EQ(calls, 4) << "each putting back is itself one more change";
}

TEST_F(UserNotificationCenterTest, AnObservationLastsUntilItEnds) {
  auto delegate = std::make_shared<PlainDelegate>();
  int kept = 0;
  int ended = 0;
  int selfEnding = 0;
  auto keptObservation = center_.observeDelegate([&](auto&, const auto&) { ++kept; });
  // Moving keeps the registration alive; moved is what counts kept.
  auto moved = std::move(keptObservation);
  EXPECT_TRUE(moved.isValid());
  DelegateObservation selfEndingObservation;
  selfEndingObservation = center_.observeDelegate([&](auto&, const auto&) {
    ++selfEnding;
    // Invalidating from inside its own callback ends it after this first call.
    selfEndingObservation.invalidate();
  });
  {
    auto scoped = center_.observeDelegate([&](auto&, const auto&) { ++ended; });
    center_.setDelegate(delegate);
  }
  center_.setDelegate(delegate);
  moved.invalidate();
  center_.setDelegate(delegate);
  EXPECT_EQ(kept, 2);
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(selfEnding, 1);
  EXPECT_FALSE(moved.isValid());
}

TEST_F(UserNotificationCenterTest, ObserversRunOnTheThreadThatSets) {
  std::thread::id observed;
  auto observation =
      center_.observeDelegate([&](auto&, const auto&) { observed = std::this_thread::get_id(); });
  std::thread::id setter;
  std::thread([&] {
    setter = std::this_thread::get_id();
    center_.setDelegate(nullptr);
  }).join();
  // The observer ran synchronously on the thread that called setDelegate, not on a queue of the
  // centre's.
  EXPECT_EQ(observed, setter);
}

struct AuthorizationCase {
  AuthorizationAnswer answer;
  bool granted;
  bool error;
  AuthorizationStatus statusAfter;
  friend void PrintTo(const AuthorizationCase& c, std::ostream* out) {
    *out << authorizationAnswerName(c.answer);
  }
};

class AuthorizationTest : public UserNotificationCenterTest,
                          public ::testing::WithParamInterface<AuthorizationCase> {};

TEST_P(AuthorizationTest, TheSimulatedUserAnswersOnTheCentresQueue) {
  const auto& param = GetParam();
  center_.setAuthorizationAnswer(param.answer);
  auto result = requestAuthorization();
  EXPECT_EQ(result.granted, param.granted);
  EXPECT_TRUE(result.onCallbackQueue);
  // ASSERT stops the test before error-> is read when no error came.
  ASSERT_EQ(result.error.has_value(), param.error);
  if (param.error) {
    EXPECT_EQ(result.error->domain, "UNErrorDomain");
    EXPECT_EQ(result.error->code, 1);
    EXPECT_EQ(result.error->localizedDescription,
              "Notifications are not allowed for this application");
  }
  EXPECT_EQ(center_.authorizationStatus(), param.statusAfter);
  EXPECT_EQ(settings().authorizationStatus, param.statusAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, AuthorizationTest,
    ::testing::Values(
        AuthorizationCase{AuthorizationAnswer::grant, true, false, AuthorizationStatus::authorized},
        AuthorizationCase{AuthorizationAnswer::deny, false, false, AuthorizationStatus::denied},
        AuthorizationCase{AuthorizationAnswer::error, false, true,
                          AuthorizationStatus::notDetermined}),
    [](const auto& info) { return std::string(authorizationAnswerName(info.param.answer)); });

// Each request records the current answer, so the status follows the user's latest choice.
TEST_F(UserNotificationCenterTest, TheUserGrantsByDefaultAndMayChangeTheirMind) {
  EXPECT_EQ(center_.authorizationAnswer(), AuthorizationAnswer::grant);
  EXPECT_EQ(settings().authorizationStatus, AuthorizationStatus::notDetermined);
  EXPECT_TRUE(requestAuthorization().granted);
  center_.setAuthorizationAnswer(AuthorizationAnswer::deny);
  EXPECT_FALSE(requestAuthorization().granted);
  EXPECT_EQ(settings().authorizationStatus, AuthorizationStatus::denied);
  center_.setAuthorizationAnswer(AuthorizationAnswer::grant);
  EXPECT_TRUE(requestAuthorization().granted);
  EXPECT_EQ(settings().authorizationStatus, AuthorizationStatus::authorized);
}

TEST_F(UserNotificationCenterTest, SettingsReportEachStatusWithThePlatformsValue) {
  const std::vector<std::pair<AuthorizationStatus, std::string_view>> cases = {
      {AuthorizationStatus::notDetermined, "notDetermined"},
      {AuthorizationStatus::denied, "denied"},
      {AuthorizationStatus::authorized, "authorized"},
      {AuthorizationStatus::provisional, "provisional"},
      {AuthorizationStatus::ephemeral, "ephemeral"},
  };
  std::int64_t value = 0;
  for (const auto& [status, name] : cases) {
    center_.setAuthorizationStatus(status);
    auto reported = settings().authorizationStatus;
    EXPECT_EQ(reported, status) << name;
    // Each status's integer is its place in the list: notDetermined 0, denied 1, authorized 2,
    // provisional 3, ephemeral 4.
    EXPECT_EQ(static_cast<std::int64_t>(reported), value++) << name;
    EXPECT_EQ(authorizationStatusName(status), name);
    EXPECT_EQ(authorizationStatusNamed(name), status);
  }
  // An unknown name gives nullopt rather than a status.
  EXPECT_EQ(authorizationStatusNamed("granted"), std::nullopt);
}

struct BadgeCase {
  const char* systemVersion;
  AuthorizationStatus status;
  // errorCode is read only when errorDomain is set.
  const char* errorDomain; // nullptr: the badge is set
  std::int64_t errorCode;
  friend void PrintTo(const BadgeCase& c, std::ostream* out) {
    *out << c.systemVersion << " " << authorizationStatusName(c.status);
  }
};

class BadgeCountTest : public UserNotificationCenterTest,
                       public ::testing::WithParamInterface<BadgeCase> {};

TEST_P(BadgeCountTest, OfferedFromVersion17WhileNotificationsAreAllowed) {
  const auto& param = GetParam();
  Device::current().setSystemVersion(param.systemVersion);
  center_.setAuthorizationStatus(param.status);
  // The badge is set to 2 first so that a refused call can be seen to leave it unchanged.
  Application::shared().setApplicationIconBadgeNumber(2);
  auto error = setBadgeCount(7);
  if (!param.errorDomain) {
    EXPECT_EQ(error, std::nullopt);
    EXPECT_EQ(Application::shared().applicationIconBadgeNumber(), 7);
    return;
  }
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, param.errorDomain);
  EXPECT_EQ(error->code, param.errorCode);
  EXPECT_EQ(Application::shared().applicationIconBadgeNumber(), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Versions, BadgeCountTest,
    ::testing::Values(
        BadgeCase{"16.7.2", AuthorizationStatus::authorized, "NSCocoaErrorDomain", 3328},
        BadgeCase{"9.0", AuthorizationStatus::authorized, "NSCocoaErrorDomain", 3328},
        BadgeCase{"not a version", AuthorizationStatus::authorized, "NSCocoaErrorDomain", 3328},
        BadgeCase{"17", AuthorizationStatus::authorized, nullptr, 0},
        BadgeCase{"17.0", AuthorizationStatus::notDetermined, nullptr, 0},
        BadgeCase{"17.5", AuthorizationStatus::provisional, nullptr, 0},
        BadgeCase{"18.1", AuthorizationStatus::authorized, nullptr, 0},
        BadgeCase{"17.5", AuthorizationStatus::denied, "UNErrorDomain", 1}),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores, so any other character becomes
      // '_': "16.7.2" with authorized gives "v16_7_2_authorized".
      std::string name = std::string("v") + info.param.systemVersion + "_" +
                         std::string(authorizationStatusName(info.param.status));
      for (auto& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
          c = '_';
      return name;
    });

TEST_F(UserNotificationCenterTest, CompletionsRunOnTheCentresQueueInCallOrder) {
  // The mutex guards order, which completions could otherwise touch from different threads.
  std::mutex mutex;
  std::vector<std::string> order;
  std::promise<void> done;
  auto future = done.get_future();
  auto note = [&](const char* what) {
    EXPECT_TRUE(center_.callbackQueue().isCurrent()) << what;
    std::lock_guard lock(mutex);
    order.emplace_back(what);
  };
  center_.requestAuthorization(AuthorizationOptions(AuthorizationOptions::alert),
                               [&](bool, auto) { note("authorization"); });
  center_.getNotificationSettings([&](auto) { note("settings"); });
  // Only the last completion sets done, so awaiting it relies on the three completions running in
  // call order.
  center_.setBadgeCount(1, [&](auto) {
    note("badge");
    done.set_value();
  });
  await(future);
  EXPECT_EQ(order, (std::vector<std::string>{"authorization", "settings", "badge"}));
}

TEST_F(UserNotificationCenterTest, ResetGivesAFreshCentre) {
  auto delegate = std::make_shared<PlainDelegate>();
  int changes = 0;
  auto observation = center_.observeDelegate([&](auto&, const auto&) { ++changes; });
  center_.setDelegate(delegate);
  center_.setAuthorizationAnswer(AuthorizationAnswer::deny);
  center_.setAuthorizationStatus(AuthorizationStatus::denied);
  center_.resetForTesting();
  EXPECT_EQ(center_.delegate(), nullptr);
  EXPECT_EQ(center_.authorizationAnswer(), AuthorizationAnswer::grant);
  EXPECT_EQ(center_.authorizationStatus(), AuthorizationStatus::notDetermined);
  EXPECT_FALSE(observation.isValid());
  center_.setDelegate(delegate);
  // Reset ended the observation, so the set made after it is not seen and only the earlier set is
  // counted.
  EXPECT_EQ(changes, 1);
}

TEST(AuthorizationAnswerTest, NamesRoundTrip) {
  // Each answer's name maps back to that answer.
  for (auto answer :
       {AuthorizationAnswer::grant, AuthorizationAnswer::deny, AuthorizationAnswer::error})
    EXPECT_EQ(authorizationAnswerNamed(authorizationAnswerName(answer)), answer);
  EXPECT_EQ(authorizationAnswerNamed("maybe"), std::nullopt);
}

} // namespace
