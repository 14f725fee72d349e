// The notification-centre proxy: what it reports to the manager, what it passes on to the
// delegate it wraps, and how automatic tracking keeps it in the centre's slot.
#include "ombrix-sdk/OmbrixNotificationProxy.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/notifications/NotificationDelivery.h"
#include "tests/ombrix-sdk/OmbrixManagerTesting.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace ombrix {
namespace {

using platform::DeliveryOutcome;
using platform::NotificationDelivery;
using platform::PresentationOptions;
using platform::UserNotificationCenter;
using platform::UserNotificationCenterDelegate;
using testing::ManagerEnvironment;

/// Another component's delegate: records what it gets and keeps the completion handlers, so the
/// test sees who calls them.
class OtherDelegate : public UserNotificationCenterDelegate,
                      public UserNotificationCenterDelegate::WillPresent,
                      public UserNotificationCenterDelegate::DidReceive {
public:
  // Keeps only a reference to the journal, so the journal must outlive the delegate; the fixture's
  // env_.journal does for every test here.
  explicit OtherDelegate(testing::Journal& journal) : journal_(journal) {}
  void willPresentNotification(UserNotificationCenter& /*center*/,
                               const platform::Notification& /*notification*/,
                               PresentationCompletion completion) override {
    journal_.add("other.present");
    // Answers with the list option alone, which differs from the proxy's own default of 19, so a
    // test can tell whose choice reached the centre.
    completion(PresentationOptions(PresentationOptions::list));
  }
  void didReceiveNotificationResponse(UserNotificationCenter& /*center*/,
                                      const platform::NotificationResponse& response,
                                      ResponseCompletion completion) override {
    journal_.add("other.response " + response.actionIdentifier);
    // The completion is stored, not called, so the response outcome stays empty until the test
    // calls keptCompletion itself.
    keptCompletion = std::move(completion);
  }
  ResponseCompletion keptCompletion;

private:
  testing::Journal& journal_;
};

/// A delegate that implements the response callback only.
class ResponseOnlyDelegate : public UserNotificationCenterDelegate,
                             public UserNotificationCenterDelegate::DidReceive {
public:
  explicit ResponseOnlyDelegate(testing::Journal& journal) : journal_(journal) {}
  void didReceiveNotificationResponse(UserNotificationCenter& /*center*/,
                                      const platform::NotificationResponse& /*response*/,
                                      ResponseCompletion completion) override {
    journal_.add("responseOnly.response");
    // Calling the completion at once lets respond() see the answered outcome before it returns.
    completion();
  }

private:
  testing::Journal& journal_;
};

/// Another component installed the common way: it takes the slot after the proxy, remembers the
/// slot's previous holder and passes every callback on to it, in one of three ways.
class ChainingComponent : public UserNotificationCenterDelegate,
                          public UserNotificationCenterDelegate::WillPresent,
                          public UserNotificationCenterDelegate::DidReceive,
                          public std::enable_shared_from_this<ChainingComponent> {
public:
  // Which of the three paths a callback takes back to the previous holder; each is a way a
  // component may pass a callback on.
  enum class PassOn {
    /// At once, with the completion it got.
    sameCompletion,
    /// At once, with a completion of its own that adds the list option and calls the one it got.
    ownCompletion,
    /// Later, from the main queue, with the completion it got.
    later,
  };

  ChainingComponent(testing::Journal& journal, PassOn passOn)
      : journal_(journal), passOn_(passOn) {}

  void takeSlot(UserNotificationCenter& center) {
    // Read before setDelegate, because with the proxy watching the slot, setDelegate can put the
    // proxy straight back; previous_ then names the proxy, which in turn wraps this component.
    previous_ = center.delegate();
    center.setDelegate(shared_from_this());
  }

  void willPresentNotification(UserNotificationCenter& center,
                               const platform::Notification& notification,
                               PresentationCompletion completion) override {
    journal_.add("chain.present");
    // previous_ is weak, so a holder that has gone away reads as null here and the component
    // answers by itself.
    auto previous = previous_.lock();
    if (!previous || !previous->implements<UserNotificationCenterDelegate::WillPresent>()) {
      completion(PresentationOptions(PresentationOptions::list));
      return;
    }
    if (passOn_ == PassOn::ownCompletion)
      completion = [completion](PresentationOptions options) {
        completion(PresentationOptions(options.rawValue() | PresentationOptions::list));
      };
    // center is captured by reference, so in the later mode the centre must still exist when the
    // main queue runs the call; the notification and completion are copies.
    passOn([&center, previous, notification, completion = std::move(completion)] {
      previous->implementation<UserNotificationCenterDelegate::WillPresent>()
          ->willPresentNotification(center, notification, completion);
    });
  }

  void didReceiveNotificationResponse(UserNotificationCenter& center,
                                      const platform::NotificationResponse& response,
                                      ResponseCompletion completion) override {
    journal_.add("chain.response");
    auto previous = previous_.lock();
    if (!previous || !previous->implements<UserNotificationCenterDelegate::DidReceive>()) {
      completion();
      return;
    }
    if (passOn_ == PassOn::ownCompletion)
      completion = [completion] { completion(); };
    passOn([&center, previous, response, completion = std::move(completion)] {
      previous->implementation<UserNotificationCenterDelegate::DidReceive>()
          ->didReceiveNotificationResponse(center, response, completion);
    });
  }

private:
  void passOn(std::function<void()> call) {
    // The later mode returns before the previous holder is called, so the callback reaches the
    // proxy only when the main queue runs.
    if (passOn_ == PassOn::later)
      platform::DispatchQueue::main().async(std::move(call));
    else
      call();
  }

  testing::Journal& journal_;
  const PassOn passOn_;
  std::weak_ptr<UserNotificationCenterDelegate> previous_;
};

platform::Dictionary userInfo(const std::string& pushId = "p1") {
  // The push id defaults to "p1", which is the id the journal entries in these tests end with.
  return platform::Dictionary{{"push_id", pushId}, {"aps", platform::Dictionary{{"badge", 1}}}};
}

class OmbrixNotificationProxyTest : public ::testing::Test {
protected:
  /// Presents a foreground notification through the centre, on the main thread.
  std::pair<DeliveryOutcome, PresentationOptions> present(const platform::Dictionary& info) {
    // Stays notImplemented if the completion is never called while the main loop drains.
    std::pair<DeliveryOutcome, PresentationOptions> result{DeliveryOutcome::notImplemented, {}};
    // result is captured by reference, which relies on drain() running the posted work before this
    // function returns.
    platform::DispatchQueue::main().async([&] {
      NotificationDelivery::present(env_.center, platform::Notification::delivered(info),
                                    [&](DeliveryOutcome outcome, PresentationOptions options) {
                                      result = {outcome, options};
                                    });
    });
    // Runs everything queued on the main thread, including calls posted later by a chaining
    // component in the later mode.
    platform::MainLoop::drain();
    return result;
  }

  /// Delivers the user's response through the centre, on the main thread. The outcome lands in
  /// the returned value whenever the completion is called (possibly after this returns).
  std::shared_ptr<std::optional<DeliveryOutcome>> respond(const platform::Dictionary& info,
                                                          const std::string& action) {
    // Shared, so a completion kept by a wrapped delegate and called after respond() returns still
    // writes to live storage.
    auto result = std::make_shared<std::optional<DeliveryOutcome>>();
    platform::DispatchQueue::main().async([this, info, action, result] {
      NotificationDelivery::respond(
          env_.center,
          platform::NotificationResponse{platform::Notification::delivered(info), action},
          [result](DeliveryOutcome outcome) { *result = outcome; });
    });
    platform::MainLoop::drain();
    return result;
  }

  /// How often a completion was called, and with which options at last.
  struct Completions {
    int calls = 0;
    PresentationOptions options;
  };

  /// Hands a foreground notification to the slot's delegate on the main thread, as the system
  /// does, and counts the calls of its completion.
  std::shared_ptr<Completions> presentToSlot(const platform::Notification& notification) {
    auto completions = std::make_shared<Completions>();
    platform::DispatchQueue::main().async([this, notification, completions] {
      // Calls the slot's delegate directly rather than through NotificationDelivery, so the test
      // counts exactly how often that delegate's completion is called.
      env_.center.delegate()
          ->implementation<UserNotificationCenterDelegate::WillPresent>()
          ->willPresentNotification(env_.center, notification,
                                    [completions](PresentationOptions options) {
                                      ++completions->calls;
                                      completions->options = options;
                                    });
    });
    platform::MainLoop::drain();
    return completions;
  }

  /// Hands the user's response to the slot's delegate on the main thread and counts the calls of
  /// its completion.
  std::shared_ptr<Completions> respondToSlot(const platform::NotificationResponse& response) {
    auto completions = std::make_shared<Completions>();
    platform::DispatchQueue::main().async([this, response, completions] {
      env_.center.delegate()
          ->implementation<UserNotificationCenterDelegate::DidReceive>()
          ->didReceiveNotificationResponse(env_.center, response,
                                           [completions] { ++completions->calls; });
    });
    platform::MainLoop::drain();
    return completions;
  }

  std::shared_ptr<OmbrixNotificationProxy> slotProxy() const {
    // Null when the slot is empty or is held by anything other than the proxy.
    return std::dynamic_pointer_cast<OmbrixNotificationProxy>(env_.center.delegate());
  }

  /// The journal without log lines.
  std::vector<std::string> calls() const {
    std::vector<std::string> found;
    // Log lines begin with a level such as "INFO " or "DEBUG ", so they match none of these
    // prefixes and drop out.
    for (const auto& entry : env_.journal.entries())
      if (entry.starts_with("delegate.") || entry.starts_with("stats.") ||
          entry.starts_with("other.") || entry.starts_with("responseOnly.") ||
          entry.starts_with("chain."))
        found.push_back(entry);
    return found;
  }

  ManagerEnvironment env_;
};

TEST_F(OmbrixNotificationProxyTest,
       ForegroundNotificationWithoutWrappedDelegateGetsBannerSoundBadge) {
  // The slot is empty beforehand, so the proxy wraps nothing.
  env_.manager->enableAutomaticNotificationTracking();
  ASSERT_NE(slotProxy(), nullptr);
  env_.journal.clear();

  auto [outcome, options] = present(userInfo());

  EXPECT_EQ(outcome, DeliveryOutcome::answered);
  // With nothing wrapped, the proxy chooses the presentation itself: 16 | 2 | 1, that is 19.
  EXPECT_EQ(options.rawValue(), 16U | 2U | 1U);
  EXPECT_EQ(calls(), (std::vector<std::string>{"delegate.receive p1", "stats.received p1"}));
}

// One response case: the action identifier sent and the journal entries it must produce.
struct ResponseCase {
  std::string name;
  std::string action;
  std::vector<std::string> calls;
};

class ProxyResponseTest : public OmbrixNotificationProxyTest,
                          public ::testing::WithParamInterface<ResponseCase> {};

TEST_P(ProxyResponseTest, ReportsTheResponseAndForwardsItWithItsCompletion) {
  auto other = std::make_shared<OtherDelegate>(env_.journal);
  // The slot is taken before tracking starts, so enabling wraps this delegate.
  env_.center.setDelegate(other);
  env_.manager->enableAutomaticNotificationTracking();
  env_.journal.clear();

  auto outcome = respond(userInfo(), GetParam().action);

  EXPECT_EQ(calls(), GetParam().calls);
  // The wrapped delegate holds the completion: the proxy did not call it.
  EXPECT_FALSE(outcome->has_value());
  ASSERT_TRUE(other->keptCompletion);
  other->keptCompletion();
  // The outcome appears only once the wrapped delegate calls the completion it was handed.
  EXPECT_EQ(*outcome, DeliveryOutcome::answered);
}

// Only the default action adds the open events. A dismissal and a custom action such as "reply"
// record a click alone, and every case ends with the wrapped delegate receiving the same action
// identifier.
INSTANTIATE_TEST_SUITE_P(
    Actions, ProxyResponseTest,
    ::testing::Values(ResponseCase{"Opened",
                                   platform::kNotificationDefaultActionIdentifier,
                                   {"delegate.receive p1", "stats.received p1", "stats.click p1",
                                    "delegate.click p1", "stats.open p1", "delegate.open p1",
                                    std::string("other.response ") +
                                        platform::kNotificationDefaultActionIdentifier}},
                      ResponseCase{"Dismissed",
                                   platform::kNotificationDismissActionIdentifier,
                                   {"delegate.receive p1", "stats.received p1", "stats.click p1",
                                    "delegate.click p1",
                                    std::string("other.response ") +
                                        platform::kNotificationDismissActionIdentifier}},
                      ResponseCase{"CustomAction",
                                   "reply",
                                   {"delegate.receive p1", "stats.received p1", "stats.click p1",
                                    "delegate.click p1", "other.response reply"}}),
    [](const auto& info) { return info.param.name; });

TEST_F(OmbrixNotificationProxyTest, WrappedDelegateWithResponseOnlyKeepsDefaultPresentation) {
  auto wrapped = std::make_shared<ResponseOnlyDelegate>(env_.journal);
  env_.center.setDelegate(wrapped);
  env_.manager->enableAutomaticNotificationTracking();

  auto presented = present(userInfo());
  EXPECT_EQ(presented.first, DeliveryOutcome::answered);
  // The wrapped delegate lacks the presentation callback, so the proxy falls back to its own 19.
  EXPECT_EQ(presented.second.rawValue(), 19U);
  EXPECT_EQ(*respond(userInfo(), "reply"), DeliveryOutcome::answered);
  EXPECT_EQ(env_.journal.count("responseOnly.response"), 1U);
}

TEST_F(OmbrixNotificationProxyTest, WrappedDelegateChoosesThePresentation) {
  auto other = std::make_shared<OtherDelegate>(env_.journal);
  env_.center.setDelegate(other);
  env_.manager->enableAutomaticNotificationTracking();
  env_.journal.clear();

  auto presented = present(userInfo());

  // The proxy reports the receipt first and then forwards, so the wrapped delegate's list answer
  // is the one the centre gets.
  EXPECT_EQ(presented.second.rawValue(), PresentationOptions::list);
  EXPECT_EQ(calls(), (std::vector<std::string>{"delegate.receive p1", "stats.received p1",
                                               "other.present"}));
}

TEST_F(OmbrixNotificationProxyTest, AComponentReplacingTheDelegateIsWrappedAndTheProxyReturns) {
  env_.manager->enableAutomaticNotificationTracking();
  auto proxy = slotProxy();
  ASSERT_NE(proxy, nullptr);
  env_.journal.clear();

  auto other = std::make_shared<OtherDelegate>(env_.journal);
  // The proxy is watching the slot: this replacement is wrapped and the proxy takes the slot back,
  // logging one INFO line.
  env_.center.setDelegate(other);

  EXPECT_EQ(env_.center.delegate(), proxy);
  EXPECT_EQ(proxy->original(), other);
  EXPECT_EQ(env_.journal.matching("INFO "),
            (std::vector<std::string>{"INFO 检测到通知 delegate 被替换，重新装回 Ombrix 代理"}));

  // A newcomer replaces the earlier wrapped delegate; an emptied slot leaves no original.
  auto third = std::make_shared<ResponseOnlyDelegate>(env_.journal);
  env_.center.setDelegate(third);
  EXPECT_EQ(proxy->original(), third);
  // Emptying the slot also brings the proxy back, with nothing left to forward to.
  env_.center.setDelegate(nullptr);
  EXPECT_EQ(env_.center.delegate(), proxy);
  EXPECT_EQ(proxy->original(), nullptr);
}

// presentation is the raw option value the slot's completion must receive in each mode.
struct ChainCase {
  std::string name;
  ChainingComponent::PassOn passOn;
  std::uint32_t presentation;
};

class ProxyChainTest : public OmbrixNotificationProxyTest,
                       public ::testing::WithParamInterface<ChainCase> {};

TEST_P(ProxyChainTest, ACallbackComingBackThroughAComponentThatChainsToTheProxyEndsThere) {
  env_.manager->enableAutomaticNotificationTracking();
  auto proxy = slotProxy();
  ASSERT_NE(proxy, nullptr);
  auto component = std::make_shared<ChainingComponent>(env_.journal, GetParam().passOn);
  // After this the proxy wraps the component and the component's previous_ is the proxy, so every
  // callback goes proxy, component, proxy.
  component->takeSlot(env_.center);
  ASSERT_EQ(env_.center.delegate(), proxy);
  ASSERT_EQ(proxy->original(), component);

  // The same delivery twice in a row: the second is not taken for one coming back.
  const auto notification = platform::Notification::delivered(userInfo());
  for (int round = 0; round < 2; ++round) {
    env_.journal.clear();
    auto presented = presentToSlot(notification);
    // The callback coming back into the proxy ends there: the completion runs once and the receipt
    // and response are each reported once.
    EXPECT_EQ(presented->calls, 1);
    EXPECT_EQ(presented->options.rawValue(), GetParam().presentation);
    EXPECT_EQ(calls(), (std::vector<std::string>{"delegate.receive p1", "stats.received p1",
                                                 "chain.present"}));

    env_.journal.clear();
    auto responded = respondToSlot(platform::NotificationResponse{notification});
    EXPECT_EQ(responded->calls, 1);
    EXPECT_EQ(calls(),
              (std::vector<std::string>{"delegate.receive p1", "stats.received p1",
                                        "stats.click p1", "delegate.click p1", "stats.open p1",
                                        "delegate.open p1", "chain.response"}));
  }
}

// Only OwnCompletion changes the result, by ORing list into the proxy's 19; the other two pass the
// proxy's answer through unchanged.
INSTANTIATE_TEST_SUITE_P(
    PassOn, ProxyChainTest,
    ::testing::Values(ChainCase{"SameCompletion", ChainingComponent::PassOn::sameCompletion, 19U},
                      ChainCase{"OwnCompletion", ChainingComponent::PassOn::ownCompletion,
                                19U | PresentationOptions::list},
                      ChainCase{"Later", ChainingComponent::PassOn::later, 19U}),
    [](const auto& info) { return info.param.name; });

TEST_F(OmbrixNotificationProxyTest, AProxyWrappingItselfReportsOnceAndPresents) {
  env_.manager->enableAutomaticNotificationTracking();
  auto proxy = slotProxy();
  ASSERT_NE(proxy, nullptr);
  // The proxy now wraps itself, a one-step version of the chain above.
  proxy->setOriginal(proxy);
  env_.journal.clear();

  auto presented = presentToSlot(platform::Notification::delivered(userInfo()));

  EXPECT_EQ(presented->calls, 1);
  // It still answers with its default of 19 and calls the completion once instead of forwarding to
  // itself.
  EXPECT_EQ(presented->options.rawValue(), 19U);
  EXPECT_EQ(calls(), (std::vector<std::string>{"delegate.receive p1", "stats.received p1"}));
}

TEST_F(OmbrixNotificationProxyTest, AComponentThatTakesTheSlotBackWhenReplacedKeepsIt) {
  auto other = std::make_shared<OtherDelegate>(env_.journal);
  env_.center.setDelegate(other);
  env_.manager->enableAutomaticNotificationTracking();
  auto proxy = slotProxy();
  ASSERT_NE(proxy, nullptr);

  // It chains to the proxy and, like the proxy, puts itself back whenever it loses the slot.
  auto keeper =
      std::make_shared<ChainingComponent>(env_.journal, ChainingComponent::PassOn::sameCompletion);
  // This observer puts the keeper back whenever it loses the slot, just as the proxy's own
  // watching does.
  auto observation = env_.center.observeDelegate(
      [&keeper](UserNotificationCenter& center, const platform::DelegateChange& /*change*/) {
        if (center.delegate() != keeper)
          center.setDelegate(keeper);
      });
  env_.journal.clear();
  // The proxy still holds the slot here, so the keeper's previous_ is the proxy. The proxy takes
  // the slot back, the keeper's observer takes it again, and the proxy stays out with a WARNING.
  keeper->takeSlot(env_.center);

  EXPECT_EQ(env_.center.delegate(), keeper);
  EXPECT_EQ(proxy->original(), other) << "the proxy, out of the slot, wraps what it did before";
  EXPECT_EQ(env_.journal.count("INFO 检测到通知 delegate 被替换"), 0U)
      << "the proxy did not go back into the slot and says so";
  EXPECT_EQ(env_.journal.count("WARNING 检测到通知 delegate 被替换，其他组件随即重新占用"), 1U);

  env_.journal.clear();
  auto presented = presentToSlot(platform::Notification::delivered(userInfo()));
  EXPECT_EQ(presented->calls, 1);
  EXPECT_EQ(presented->options.rawValue(), PresentationOptions::list);
  // The keeper passes the callback on to the proxy, which reports the receipt and forwards it to
  // the delegate it kept, whose list answer comes back unchanged.
  EXPECT_EQ(calls(), (std::vector<std::string>{"chain.present", "delegate.receive p1",
                                               "stats.received p1", "other.present"}));

  // A later newcomer meets the same two observers: it loses the slot to the keeper at once.
  auto third = std::make_shared<ResponseOnlyDelegate>(env_.journal);
  env_.center.setDelegate(third);
  EXPECT_EQ(env_.center.delegate(), keeper);
  EXPECT_EQ(proxy->original(), other);
}

TEST_F(OmbrixNotificationProxyTest, EnableInPassiveModeInstallsNothingAndARepeatChangesNothing) {
  // In passive mode, enabling logs a DEBUG line and installs no proxy.
  env_.manager->setNotificationManagementMode(OmbrixNotificationManagementMode::passive);
  env_.journal.clear();
  env_.manager->enableAutomaticNotificationTracking();
  EXPECT_EQ(env_.center.delegate(), nullptr);
  EXPECT_EQ(env_.journal.entries(),
            (std::vector<std::string>{"DEBUG passive 模式下跳过自动通知事件采集"}));

  env_.manager->setNotificationManagementMode(OmbrixNotificationManagementMode::active);
  env_.manager->enableAutomaticNotificationTracking();
  auto proxy = slotProxy();
  ASSERT_NE(proxy, nullptr);
  EXPECT_EQ(env_.journal.count("INFO 已启用自动通知事件采集，并代理原始通知回调"), 1U);
  env_.journal.clear();
  // A second enable while active keeps the same proxy and only logs a DEBUG line.
  env_.manager->enableAutomaticNotificationTracking();
  EXPECT_EQ(slotProxy(), proxy);
  EXPECT_EQ(env_.journal.entries(),
            (std::vector<std::string>{"DEBUG 自动通知事件采集已启用，跳过重复设置"}));
}

TEST_F(OmbrixNotificationProxyTest, DisableWithoutEnableLeavesTheSlotAndLogs) {
  auto other = std::make_shared<OtherDelegate>(env_.journal);
  env_.center.setDelegate(other);
  env_.journal.clear();

  // Tracking was never enabled, yet the INFO line is still logged and the slot is left as it was.
  env_.manager->disableAutomaticNotificationTracking();

  EXPECT_EQ(env_.center.delegate(), other);
  EXPECT_EQ(env_.journal.entries(),
            (std::vector<std::string>{"INFO 已关闭自动通知事件采集，并还原通知代理"}));
}

TEST_F(OmbrixNotificationProxyTest, DisableRestoresTheWrappedDelegateAndStopsWatching) {
  auto other = std::make_shared<OtherDelegate>(env_.journal);
  env_.center.setDelegate(other);
  env_.manager->enableAutomaticNotificationTracking();
  env_.manager->disableAutomaticNotificationTracking();

  EXPECT_EQ(env_.center.delegate(), other);
  // installed() is null once tracking is disabled, and the slot is no longer watched, so the next
  // replacement keeps the slot.
  EXPECT_EQ(OmbrixNotificationProxy::installed(), nullptr);
  auto third = std::make_shared<ResponseOnlyDelegate>(env_.journal);
  env_.center.setDelegate(third);
  EXPECT_EQ(env_.center.delegate(), third);

  // Enabling again wraps whoever holds the slot now.
  env_.manager->enableAutomaticNotificationTracking();
  ASSERT_NE(slotProxy(), nullptr);
  EXPECT_EQ(slotProxy()->original(), third);
}

TEST_F(OmbrixNotificationProxyTest, DisableAfterTheWrappedDelegateWentAwayEmptiesTheSlot) {
  auto other = std::make_shared<OtherDelegate>(env_.journal);
  env_.center.setDelegate(other);
  env_.manager->enableAutomaticNotificationTracking();
  // Dropping the last outside reference: the slot empties below, so the proxy did not keep the
  // wrapped delegate alive.
  other.reset();

  env_.manager->disableAutomaticNotificationTracking();

  EXPECT_EQ(env_.center.delegate(), nullptr);
}

TEST_F(OmbrixNotificationProxyTest, ProxyWhoseManagerIsGoneOnlyPassesCallbacksOn) {
  auto other = std::make_shared<OtherDelegate>(env_.journal);
  // An empty manager pointer: the proxy has nothing to report to.
  auto proxy = std::make_shared<OmbrixNotificationProxy>(other, std::weak_ptr<OmbrixManager>());
  env_.center.setDelegate(proxy);

  auto presented = present(userInfo());

  EXPECT_EQ(presented.second.rawValue(), PresentationOptions::list);
  // No delegate. or stats. entries appear, only the wrapped delegate's own.
  EXPECT_EQ(calls(), (std::vector<std::string>{"other.present"}));
}

TEST_F(OmbrixNotificationProxyTest, ConcurrentReplacementsAndTogglesLeaveAConsistentSlot) {
  std::vector<std::shared_ptr<OtherDelegate>> others;
  // Reserved up front so the vector never reallocates while the threads read from it.
  others.reserve(4);
  for (int i = 0; i < 4; ++i)
    others.push_back(std::make_shared<OtherDelegate>(env_.journal));
  std::vector<std::thread> threads;
  threads.reserve(5);
  // Thread t starts at others[t] and steps through all four, so the four threads race on the slot
  // with different delegates at each step.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i)
        env_.center.setDelegate(others[static_cast<std::size_t>((t + i) % 4)]);
    });
  // The fifth thread toggles tracking 200 times and always ends with a disable.
  threads.emplace_back([&] {
    for (int i = 0; i < 200; ++i) {
      env_.manager->enableAutomaticNotificationTracking();
      env_.manager->disableAutomaticNotificationTracking();
    }
  });
  for (auto& thread : threads)
    thread.join();

  // Switched off at the end: nothing puts a proxy back.
  EXPECT_EQ(OmbrixNotificationProxy::installed(), nullptr);
  env_.center.setDelegate(others[0]);
  EXPECT_EQ(env_.center.delegate(), others[0]);

  // Enabling after the race works as usual: the proxy wraps the current holder and takes back the
  // slot from a newcomer.
  env_.manager->enableAutomaticNotificationTracking();
  auto proxy = slotProxy();
  ASSERT_NE(proxy, nullptr);
  EXPECT_EQ(proxy, OmbrixNotificationProxy::installed());
  EXPECT_EQ(proxy->original(), others[0]);
  env_.center.setDelegate(others[1]);
  EXPECT_EQ(env_.center.delegate(), proxy);
  EXPECT_EQ(proxy->original(), others[1]);
}

} // namespace
} // namespace ombrix
