/*
 * Puts this delegate in the notification centre's slot and forwards each callback to whoever held
 * the slot before, falling back to default answers. takeSlot records the previous holder under the
 * mutex before taking the slot. The callbacks read it through previous(), which locks the weak
 * pointer, so a holder already released counts as none.
 */
#include "platform/host/ChainingNotificationDelegate.h"

#include "platform/notifications/UserNotificationCenter.h"

#include <utility>

namespace platform {

void ChainingNotificationDelegate::takeSlot(
    const std::shared_ptr<ChainingNotificationDelegate>& delegate, UserNotificationCenter& center) {
  auto holder = center.delegate();
  // Recording itself as previous would make every callback forward back into this same delegate.
  if (holder != delegate) {
    std::lock_guard lock(delegate->mutex_);
    delegate->previous_ = holder;
  }
  center.setDelegate(delegate);
}

std::shared_ptr<UserNotificationCenterDelegate> ChainingNotificationDelegate::previous() const {
  std::lock_guard lock(mutex_);
  return previous_.lock();
}

void ChainingNotificationDelegate::willPresentNotification(UserNotificationCenter& center,
                                                           const Notification& notification,
                                                           PresentationCompletion completion) {
  // Counted before forwarding, so presentations passed on are counted too.
  ++presentations_;
  if (auto holder = previous()) {
    // A previous holder that does not implement this callback gets the same default as having no
    // holder.
    if (auto* callback = holder->implementation<UserNotificationCenterDelegate::WillPresent>()) {
      callback->willPresentNotification(center, notification, std::move(completion));
      return;
    }
  }
  completion(PresentationOptions(kPresentationOptions));
}

void ChainingNotificationDelegate::didReceiveNotificationResponse(
    UserNotificationCenter& center, const NotificationResponse& response,
    ResponseCompletion completion) {
  ++responses_;
  if (auto holder = previous()) {
    if (auto* callback = holder->implementation<UserNotificationCenterDelegate::DidReceive>()) {
      callback->didReceiveNotificationResponse(center, response, std::move(completion));
      return;
    }
  }
  // With nobody to pass the response on to, completing here ends the centre's wait for it.
  completion();
}

} // namespace platform
