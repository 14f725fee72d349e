// Delivery of foreground presentations and responses to the centre's delegate: which delegate
// gets them, and how their completion handlers end the delivery.
#include "platform/notifications/NotificationDelivery.h"

#include "platform/dispatch/DispatchQueue.h"
#include "tests/platform/dispatch/TestSupport.h"

#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace platform;
using platform::testing::await;

/// How a test delegate treats the completion handlers it gets.
enum class Handling { callAtOnce, callTwice, keep, drop };

// Records every callback it gets (the centre, then the notification or response) and passes each
// completion to handle, which treats it by the Handling chosen at construction, so one class
// serves the answered, twice-called, late and dropped cases.
class FullDelegate : public UserNotificationCenterDelegate,
                     public UserNotificationCenterDelegate::WillPresent,
                     public UserNotificationCenterDelegate::DidReceive {
public:
  // With the default callAtOnce, the delegate answers synchronously, inside the callback itself.
  explicit FullDelegate(Handling handling = Handling::callAtOnce) : handling_(handling) {}

  void willPresentNotification(UserNotificationCenter& center, const Notification& notification,
                               PresentationCompletion completion) override {
    // The delegate is called while the main queue is current, because the fixture delivers through
    // DispatchQueue::main().sync.
    EXPECT_TRUE(DispatchQueue::main().isCurrent());
    centers.push_back(&center);
    presented.push_back(notification);
    // These are bits 1 (badge) and 8 (list), so the presentation test expects rawValue 9 and the
    // names in bit order.
    auto options = PresentationOptions(PresentationOptions::list | PresentationOptions::badge);
    // Wrapping the completion as a plain void call lets handle treat presentation and response
    // completions alike; options is captured by value, so a kept call still has it later.
    handle([completion, options] { completion(options); });
  }
  void didReceiveNotificationResponse(UserNotificationCenter& center,
                                      const NotificationResponse& response,
                                      ResponseCompletion completion) override {
    EXPECT_TRUE(DispatchQueue::main().isCurrent());
    centers.push_back(&center);
    responses.push_back(response);
    handle(completion);
  }

  std::vector<UserNotificationCenter*> centers;
  std::vector<Notification> presented;
  std::vector<NotificationResponse> responses;
  // Filled only under Handling::keep, so a test can run the completion after the delivery call has
  // returned.
  std::function<void()> kept;

private:
  // callTwice checks that a delivery counts only its first completion; drop lets the completion go
  // out of scope uncalled.
  void handle(std::function<void()> call) {
    switch (handling_) {
    case Handling::callAtOnce:
      call();
      break;
    case Handling::callTwice:
      call();
      call();
      break;
    case Handling::keep:
      kept = std::move(call);
      break;
    case Handling::drop:
      break;
    }
  }
  Handling handling_;
};

// Implements only DidReceive, so presentations to it end as notImplemented while responses are
// answered.
class ResponsesOnly : public UserNotificationCenterDelegate,
                      public UserNotificationCenterDelegate::DidReceive {
public:
  void didReceiveNotificationResponse(UserNotificationCenter&, const NotificationResponse&,
                                      ResponseCompletion completion) override {
    ++responses;
    completion();
  }
  int responses = 0;
};

// One entry per delivery end reported to the fixture's handlers, in the order they came.
struct Outcomes {
  std::vector<std::pair<DeliveryOutcome, PresentationOptions>> presentations;
  std::vector<DeliveryOutcome> responses;
};

class NotificationDeliveryTest : public ::testing::Test {
protected:
  /// Delivers on the main thread, as the system does.
  void present(const Dictionary& userInfo) {
    // The tests read outcomes_ right after this returns, so they rely on the outcome of a
    // synchronously answered or dropped delivery being reported before sync returns.
    DispatchQueue::main().sync([&] {
      NotificationDelivery::present(center_, Notification::delivered(userInfo),
                                    [this](DeliveryOutcome outcome, PresentationOptions options) {
                                      outcomes_.presentations.emplace_back(outcome, options);
                                    });
    });
  }
  void respond(const Dictionary& userInfo, std::string action) {
    // The response is built off the main queue and captured by reference; sync keeps it alive
    // until the delivery call returns.
    NotificationResponse response{Notification::delivered(userInfo), std::move(action)};
    DispatchQueue::main().sync([&] {
      NotificationDelivery::respond(center_, response, [this](DeliveryOutcome outcome) {
        outcomes_.responses.push_back(outcome);
      });
    });
  }

  UserNotificationCenter center_;
  Outcomes outcomes_;
  // A nested dictionary under "aps" makes the equality checks cover nested values as well as
  // top-level ones.
  const Dictionary userInfo_{{Value("aps"), Value(Dictionary{{Value("badge"), Value(3)}})},
                             {Value("id"), Value(42)}};
};

TEST_F(NotificationDeliveryTest, ThePresentationIsTheDelegatesChoice) {
  auto delegate = std::make_shared<FullDelegate>();
  center_.setDelegate(delegate);
  present(userInfo_);
  ASSERT_EQ(delegate->presented.size(), 1U);
  EXPECT_EQ(delegate->centers.at(0), &center_);
  const auto& notification = delegate->presented[0];
  EXPECT_EQ(notification.request.content.userInfo, userInfo_);
  EXPECT_EQ(notification.request.identifier.size(), 36U);
  EXPECT_GT(notification.date.secondsSince1970, 0);
  ASSERT_EQ(outcomes_.presentations.size(), 1U);
  EXPECT_EQ(outcomes_.presentations[0].first, DeliveryOutcome::answered);
  // 9 is badge (1) | list (8), the options FullDelegate chose; names come back in bit order, not
  // the order the bits were combined.
  EXPECT_EQ(outcomes_.presentations[0].second.rawValue(), 9U);
  EXPECT_EQ(outcomes_.presentations[0].second.names(), (std::vector<std::string>{"badge", "list"}));
}

TEST_F(NotificationDeliveryTest, ResponsesCarryTheActionIdentifier) {
  auto delegate = std::make_shared<FullDelegate>();
  center_.setDelegate(delegate);
  for (const char* action :
       {kNotificationDefaultActionIdentifier, kNotificationDismissActionIdentifier, "reply-action"})
    respond(userInfo_, action);
  ASSERT_EQ(delegate->responses.size(), 3U);
  EXPECT_EQ(delegate->responses[0].actionIdentifier,
            "com.apple.UNNotificationDefaultActionIdentifier");
  EXPECT_EQ(delegate->responses[1].actionIdentifier,
            "com.apple.UNNotificationDismissActionIdentifier");
  EXPECT_EQ(delegate->responses[2].actionIdentifier, "reply-action");
  EXPECT_EQ(delegate->responses[2].notification.request.content.userInfo, userInfo_);
  EXPECT_EQ(outcomes_.responses, std::vector<DeliveryOutcome>(3, DeliveryOutcome::answered));
  // A default-constructed response carries the default action identifier.
  const NotificationResponse unanswered;
  EXPECT_EQ(unanswered.actionIdentifier, kNotificationDefaultActionIdentifier);
}

TEST_F(NotificationDeliveryTest, OnlyImplementedCallbacksAreCalled) {
  // No delegate is set yet, so this pair gives the first notImplemented of each list.
  present(userInfo_);
  respond(userInfo_, kNotificationDefaultActionIdentifier);
  auto partial = std::make_shared<ResponsesOnly>();
  center_.setDelegate(partial);
  // ResponsesOnly gives notImplemented for the presentation and answered for the response, the
  // middle entries below.
  present(userInfo_);
  respond(userInfo_, kNotificationDefaultActionIdentifier);
  EXPECT_EQ(partial->responses, 1);
  // partial was the only strong owner; as the centre holds its delegate weakly, the slot empties
  // and the last pair is notImplemented again.
  partial.reset(); // the slot empties with it
  present(userInfo_);
  respond(userInfo_, kNotificationDefaultActionIdentifier);

  using Presentation = std::pair<DeliveryOutcome, PresentationOptions>;
  EXPECT_EQ(outcomes_.presentations,
            std::vector<Presentation>(3, {DeliveryOutcome::notImplemented, PresentationOptions()}));
  EXPECT_EQ(outcomes_.responses, (std::vector<DeliveryOutcome>{DeliveryOutcome::notImplemented,
                                                               DeliveryOutcome::answered,
                                                               DeliveryOutcome::notImplemented}));
}

TEST_F(NotificationDeliveryTest, ACompletionCountsOnceAndMayComeLaterFromAnotherThread) {
  auto twice = std::make_shared<FullDelegate>(Handling::callTwice);
  center_.setDelegate(twice);
  // Each completion is called twice, yet only one outcome per delivery is recorded.
  present(userInfo_);
  respond(userInfo_, kNotificationDefaultActionIdentifier);
  EXPECT_EQ(outcomes_.presentations.size(), 1U);
  EXPECT_EQ(outcomes_.responses.size(), 1U);

  auto later = std::make_shared<FullDelegate>(Handling::keep);
  center_.setDelegate(later);
  std::promise<DeliveryOutcome> answered;
  auto future = answered.get_future();
  DispatchQueue::main().sync([&] {
    NotificationDelivery::present(
        center_, Notification::delivered(userInfo_),
        [&](DeliveryOutcome outcome, PresentationOptions) { answered.set_value(outcome); });
  });
  // Under keep, the completion is still uncalled when sync returns, so the future is not yet set.
  ASSERT_TRUE(later->kept);
  // exchange takes the completion out of the delegate, then another thread runs it; the outcome
  // arriving then shows a late, off-main call still counts as answered.
  std::thread(std::exchange(later->kept, nullptr)).join();
  EXPECT_EQ(await(future), DeliveryOutcome::answered);
}

TEST_F(NotificationDeliveryTest, ADroppedCompletionEndsTheDeliveryAsAbandoned) {
  auto dropping = std::make_shared<FullDelegate>(Handling::drop);
  center_.setDelegate(dropping);
  present(userInfo_);
  respond(userInfo_, kNotificationDismissActionIdentifier);
  ASSERT_EQ(outcomes_.presentations.size(), 1U);
  // No completion ran, yet an abandoned outcome has already been reported by the time present
  // returned.
  EXPECT_EQ(outcomes_.presentations[0].first, DeliveryOutcome::abandoned);
  EXPECT_EQ(outcomes_.responses, std::vector<DeliveryOutcome>{DeliveryOutcome::abandoned});
}

TEST(PresentationOptionsTest, NamesFollowThePlatformsBits) {
  // 19 is 16 | 2 | 1; 31 | 64 sets all five named bits plus 64, which adds no name.
  const std::vector<std::pair<std::uint32_t, std::vector<std::string>>> cases = {
      {0, {}},
      {1, {"badge"}},
      {2, {"sound"}},
      {4, {"alert"}},
      {8, {"list"}},
      {16, {"banner"}},
      {19, {"badge", "sound", "banner"}},
      {31 | 64, {"badge", "sound", "alert", "list", "banner"}},
  };
  for (const auto& [bits, names] : cases)
    EXPECT_EQ(PresentationOptions(bits).names(), names) << bits;
}

class NamedInATest : public UserNotificationCenterDelegate {};
template <class T> class Templated : public UserNotificationCenterDelegate {};

TEST(UserNotificationCenterDelegateTest, ClassNameLeavesOutNamespaces) {
  EXPECT_EQ(NamedInATest().className(), "NamedInATest");
  // rfind at position 0 is a starts-with check, leaving the spelling of the template argument
  // open.
  EXPECT_EQ(Templated<std::string>().className().rfind("Templated<", 0), 0U);
}

} // namespace
