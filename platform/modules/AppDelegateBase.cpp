/*
 * Fans each application callback out to a fixed list of subscribers, in list order. The list is
 * taken once at construction, by default as a copy of the repository's registrations at that
 * moment, so subscribers registered later are not called. Most callbacks simply forward; launch
 * combines the subscribers' boolean answers, and remote-notification delivery combines their
 * asynchronous completions into a single result.
 */
#include "platform/modules/AppDelegateBase.h"

#include <atomic>

namespace platform {

AppDelegateBase::AppDelegateBase()
    : AppDelegateBase(AppDelegateSubscriberRepository::subscribers()) {}

AppDelegateBase::AppDelegateBase(std::vector<std::shared_ptr<AppDelegateSubscriber>> subscribers)
    : subscribers_(std::move(subscribers)) {}

bool AppDelegateBase::application(Application& application,
                                  const std::optional<Dictionary>& launchOptions) {
  bool result = true;
  for (const auto& subscriber : subscribers_)
    result = subscriber->application(application, launchOptions) && result;
  return result;
}

void AppDelegateBase::applicationDidBecomeActive(Application& application) {
  for (const auto& subscriber : subscribers_)
    subscriber->applicationDidBecomeActive(application);
}

void AppDelegateBase::applicationWillResignActive(Application& application) {
  for (const auto& subscriber : subscribers_)
    subscriber->applicationWillResignActive(application);
}

void AppDelegateBase::applicationDidEnterBackground(Application& application) {
  for (const auto& subscriber : subscribers_)
    subscriber->applicationDidEnterBackground(application);
}

void AppDelegateBase::applicationWillEnterForeground(Application& application) {
  for (const auto& subscriber : subscribers_)
    subscriber->applicationWillEnterForeground(application);
}

void AppDelegateBase::applicationWillTerminate(Application& application) {
  for (const auto& subscriber : subscribers_)
    subscriber->applicationWillTerminate(application);
}

void AppDelegateBase::didRegisterForRemoteNotifications(Application& application,
                                                        const Data& deviceToken) {
  for (const auto& subscriber : subscribers_)
    subscriber->didRegisterForRemoteNotifications(application, deviceToken);
}

void AppDelegateBase::didFailToRegisterForRemoteNotifications(Application& application,
                                                              const Error& error) {
  for (const auto& subscriber : subscribers_)
    subscriber->didFailToRegisterForRemoteNotifications(application, error);
}

void AppDelegateBase::didReceiveRemoteNotification(
    Application& application, const Dictionary& userInfo,
    std::function<void(BackgroundFetchResult)> completion) {
  // State shared by every subscriber's completion; it stays alive as long as any of those
  // completions is held.
  struct Gather {
    std::atomic<std::size_t> remaining;
    std::atomic<bool> newData{false};
    std::atomic<bool> failed{false};
    std::function<void(BackgroundFetchResult)> completion;
  };
  // With no subscribers nobody would ever answer, so the completion runs at once with no data.
  if (subscribers_.empty()) {
    if (completion)
      completion(BackgroundFetchResult::noData);
    return;
  }
  auto gather = std::make_shared<Gather>();
  gather->remaining = subscribers_.size();
  gather->completion = std::move(completion);
  for (const auto& subscriber : subscribers_) {
    // One flag per subscriber, so a repeated answer cannot decrement remaining a second time.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    subscriber->didReceiveRemoteNotification(
        application, userInfo, [gather, answered](BackgroundFetchResult result) {
          if (answered->exchange(true))
            return; // a subscriber that answers twice counts once
          if (result == BackgroundFetchResult::newData)
            gather->newData = true;
          if (result == BackgroundFetchResult::failed)
            gather->failed = true;
          // Whichever answer brings remaining to zero runs the completion, on that answer's
          // thread. New data outranks failed: answers noData, failed, newData give newData, while
          // noData and failed give failed. A subscriber that never answers keeps the completion
          // from ever running.
          if (--gather->remaining == 0 && gather->completion)
            gather->completion(gather->newData  ? BackgroundFetchResult::newData
                               : gather->failed ? BackgroundFetchResult::failed
                                                : BackgroundFetchResult::noData);
        });
  }
}

} // namespace platform
