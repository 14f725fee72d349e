#include "ombrix-sdk/OmbrixNotificationProxy.h"

#include "ombrix-sdk/OmbrixLogger.h"
#include "ombrix-sdk/OmbrixManager.h"
#include "platform/notifications/CompletionGuard.h"
#include "platform/notifications/DelegateObservation.h"
#include "platform/notifications/Notification.h"
#include "platform/notifications/NotificationOptions.h"

#include <functional>
#include <utility>

namespace ombrix {
namespace {

using platform::UserNotificationCenter;
using platform::UserNotificationCenterDelegate;

/// The process-wide tracking state: the installed proxy (the centre holds its delegate weakly, so
/// this is what keeps the proxy alive) and the live observation of the centre's slot.
///
/// Install, uninstall and the observation's change handler run on the main thread and on the
/// JavaScript bridge's threads; the recursive mutex keeps them from interleaving. It is recursive
/// because putting the proxy back into the slot runs the change handler again on the same thread.
/// It is held around the slot changes themselves (which call the slot's observers synchronously)
/// but never around a log call or a call into the manager.
struct TrackingState {
  std::recursive_mutex mutex;
  std::shared_ptr<OmbrixNotificationProxy> proxy;
  platform::DelegateObservation observation;
  /// Set while the change handler puts the proxy back (on the thread that holds the mutex).
  bool restoring = false;
};

TrackingState& trackingState() {
  // Never destroyed: the proxy must outlive every callback the centre may still deliver.
  static auto* state = new TrackingState();
  return *state;
}

/// What a foreground notification gets when no wrapped delegate chooses: banner, sound and badge.
constexpr platform::PresentationOptions kDefaultPresentation{platform::PresentationOptions::banner |
                                                             platform::PresentationOptions::sound |
                                                             platform::PresentationOptions::badge};

/// Raises a flag for its lifetime.
class RestoringFlag {
public:
  explicit RestoringFlag(bool& flag) : flag_(flag) { flag_ = true; }
  ~RestoringFlag() { flag_ = false; }
  RestoringFlag(const RestoringFlag&) = delete;
  RestoringFlag& operator=(const RestoringFlag&) = delete;

private:
  bool& flag_;
};

/// What the observation's change handler did about a change of the slot.
enum class Restoration {
  /// Nothing to do: the proxy is in place, no longer installed, or the change answered its own
  /// putting back.
  none,
  /// The proxy is back in the slot and wraps the newcomer.
  restored,
  /// The proxy set itself back, but another observer of the slot took it again at once.
  lost,
};

/// The observation's change handler: puts the proxy back when another delegate took the slot.
Restoration restoreProxy(UserNotificationCenter& center,
                         const std::weak_ptr<OmbrixNotificationProxy>& weakProxy) {
  auto& state = trackingState();
  std::lock_guard lock(state.mutex);
  auto proxy = weakProxy.lock();
  // A proxy that is no longer the installed one (it went away, or tracking was switched off
  // while this change was on its way) is not put back.
  if (!proxy || proxy != state.proxy)
    return Restoration::none;
  auto current = center.delegate();
  if (current == proxy)
    return Restoration::none;
  // A change that comes while the proxy is being put back was made by another observer of the
  // slot in answer to that: a component that puts its own delegate back whenever it loses the
  // slot. Answering it in turn would make the two recurse without end, so the proxy lets that
  // component keep the slot.
  if (state.restoring)
    return Restoration::none;
  // The newcomer replaces the wrapped delegate (nothing is chained); setting the slot runs this
  // handler once more, which then finds the proxy in place.
  auto previous = proxy->original();
  proxy->setOriginal(current);
  {
    const RestoringFlag restoring(state.restoring);
    center.setDelegate(proxy);
  }
  // Lost to such a component, the proxy is no longer in the slot and keeps wrapping what it
  // wrapped before: that component may well pass its callbacks on to the proxy.
  if (center.delegate() != proxy) {
    proxy->setOriginal(previous);
    return Restoration::lost;
  }
  return Restoration::restored;
}

/// `completion`, which holds `mark` until its first call or until every copy of it is let go
/// uncalled. Later calls do nothing.
template <class... Args>
std::function<void(Args...)> holdingMark(std::function<void(Args...)> completion,
                                         ForwardedCallbacks::Mark mark) {
  auto held = std::make_shared<ForwardedCallbacks::Mark>(std::move(mark));
  return platform::guardCompletion<Args...>(
      [held, completion = std::move(completion)](Args... args) {
        held->reset();
        if (completion)
          completion(std::forward<Args>(args)...);
      },
      nullptr);
}

} // namespace

OmbrixNotificationProxy::OmbrixNotificationProxy(
    std::weak_ptr<UserNotificationCenterDelegate> original, std::weak_ptr<OmbrixManager> manager)
    : original_(std::move(original)), manager_(std::move(manager)) {}

std::shared_ptr<UserNotificationCenterDelegate> OmbrixNotificationProxy::original() const {
  std::lock_guard lock(originalMutex_);
  return original_.lock();
}

void OmbrixNotificationProxy::setOriginal(
    const std::weak_ptr<UserNotificationCenterDelegate>& original) {
  std::lock_guard lock(originalMutex_);
  original_ = original;
}

std::shared_ptr<OmbrixManager> OmbrixNotificationProxy::manager() const {
  return manager_.lock();
}

void OmbrixNotificationProxy::willPresentNotification(UserNotificationCenter& center,
                                                      const platform::Notification& notification,
                                                      PresentationCompletion completion) {
  // Back through the chain behind the proxy: reported and passed on already.
  if (!forwardedPresentations_.contains(notification)) {
    if (auto manager = this->manager())
      (void)manager->handleNotification(notification.request.content.userInfo);
    if (auto wrapped = original()) {
      if (auto* callback = wrapped->implementation<UserNotificationCenterDelegate::WillPresent>()) {
        auto mark = forwardedPresentations_.mark(notification);
        callback->willPresentNotification(center, notification,
                                          holdingMark(std::move(completion), mark));
        return;
      }
    }
  }
  if (completion)
    completion(kDefaultPresentation);
}

void OmbrixNotificationProxy::didReceiveNotificationResponse(
    UserNotificationCenter& center, const platform::NotificationResponse& response,
    ResponseCompletion completion) {
  // Back through the chain behind the proxy: reported and passed on already.
  if (!forwardedResponses_.contains(response.notification)) {
    if (auto manager = this->manager()) {
      const auto& userInfo = response.notification.request.content.userInfo;
      (void)manager->handleNotification(userInfo);
      // Opening the notification is a click and an open; a dismissal or a custom action is a
      // click only.
      (void)manager->handleNotificationClick(userInfo);
      if (response.actionIdentifier == platform::kNotificationDefaultActionIdentifier)
        (void)manager->handleNotificationOpen(userInfo);
    }
    if (auto wrapped = original()) {
      if (auto* callback = wrapped->implementation<UserNotificationCenterDelegate::DidReceive>()) {
        auto mark = forwardedResponses_.mark(response.notification);
        callback->didReceiveNotificationResponse(center, response,
                                                 holdingMark(std::move(completion), mark));
        return;
      }
    }
  }
  if (completion)
    completion();
}

void OmbrixNotificationProxy::install(OmbrixManager& manager, UserNotificationCenter& center) {
  if (manager.notificationManagementMode() != OmbrixNotificationManagementMode::active) {
    OmbrixLogger::debug("passive 模式下跳过自动通知事件采集");
    return;
  }
  bool installedNow = false;
  {
    auto& state = trackingState();
    std::lock_guard lock(state.mutex);
    auto current = center.delegate();
    if (!dynamic_cast<OmbrixNotificationProxy*>(current.get())) {
      auto proxy = std::make_shared<OmbrixNotificationProxy>(current, manager.weak_from_this());
      state.proxy = proxy;
      center.setDelegate(proxy);
      state.observation = center.observeDelegate(
          [weakProxy = std::weak_ptr<OmbrixNotificationProxy>(proxy)](
              UserNotificationCenter& changed, const platform::DelegateChange& /*change*/) {
            switch (restoreProxy(changed, weakProxy)) {
            case Restoration::none:
              break;
            case Restoration::restored:
              OmbrixLogger::info("检测到通知 delegate 被替换，重新装回 Ombrix 代理");
              break;
            case Restoration::lost:
              OmbrixLogger::warning(
                  "检测到通知 delegate 被替换，其他组件随即重新占用，Ombrix 代理未装回");
              break;
            }
          });
      installedNow = true;
    }
  }
  if (installedNow)
    OmbrixLogger::info("已启用自动通知事件采集，并代理原始通知回调");
  else
    OmbrixLogger::debug("自动通知事件采集已启用，跳过重复设置");
}

void OmbrixNotificationProxy::uninstall(UserNotificationCenter& center) {
  {
    auto& state = trackingState();
    std::lock_guard lock(state.mutex);
    state.observation.invalidate();
    if (state.proxy)
      center.setDelegate(state.proxy->original());
    state.proxy.reset();
  }
  OmbrixLogger::info("已关闭自动通知事件采集，并还原通知代理");
}

std::shared_ptr<OmbrixNotificationProxy> OmbrixNotificationProxy::installed() {
  auto& state = trackingState();
  std::lock_guard lock(state.mutex);
  return state.proxy;
}

} // namespace ombrix
