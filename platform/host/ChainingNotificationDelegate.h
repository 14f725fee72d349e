#pragma once

#include "platform/notifications/UserNotificationCenterDelegate.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace platform {

/// A console delegate standing for the common way a component installs its own notification
/// delegate: it remembers who held the centre's slot before it and passes every callback on to
/// that delegate (when it implements the callback), and counts what it gets. With nobody to pass
/// on to it presents as banner, list and sound, and completes responses itself.
///
/// The previous holder is held weakly, as the slot holds it: this delegate keeps nothing alive
/// that the slot let go.
class ChainingNotificationDelegate : public UserNotificationCenterDelegate,
                                     public UserNotificationCenterDelegate::WillPresent,
                                     public UserNotificationCenterDelegate::DidReceive {
public:
  static constexpr std::uint32_t kPresentationOptions =
      PresentationOptions::banner | PresentationOptions::list | PresentationOptions::sound;

  /// Takes `center`'s slot, remembering its holder. Taking it again while holding it keeps the
  /// holder remembered before (this delegate never passes callbacks on to itself).
  static void takeSlot(const std::shared_ptr<ChainingNotificationDelegate>& delegate,
                       UserNotificationCenter& center);

  void willPresentNotification(UserNotificationCenter& center, const Notification& notification,
                               PresentationCompletion completion) override;
  void didReceiveNotificationResponse(UserNotificationCenter& center,
                                      const NotificationResponse& response,
                                      ResponseCompletion completion) override;

  /// The delegate callbacks are passed on to, or nullptr.
  std::shared_ptr<UserNotificationCenterDelegate> previous() const;
  std::int64_t presentations() const { return presentations_; }
  std::int64_t responses() const { return responses_; }

private:
  mutable std::mutex mutex_;
  std::weak_ptr<UserNotificationCenterDelegate> previous_;
  std::atomic<std::int64_t> presentations_{0};
  std::atomic<std::int64_t> responses_{0};
};

} // namespace platform
