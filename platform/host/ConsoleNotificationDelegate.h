#pragma once

#include "platform/notifications/UserNotificationCenterDelegate.h"

#include <atomic>
#include <cstdint>

namespace platform {

/// The device console's own notification-centre delegate: another component that takes the
/// centre's delegate slot. It presents foreground notifications as banner, list and sound,
/// completes every response at once, and counts what it gets.
class ConsoleNotificationDelegate : public UserNotificationCenterDelegate,
                                    public UserNotificationCenterDelegate::WillPresent,
                                    public UserNotificationCenterDelegate::DidReceive {
public:
  static constexpr std::uint32_t kPresentationOptions =
      PresentationOptions::banner | PresentationOptions::list | PresentationOptions::sound;

  void willPresentNotification(UserNotificationCenter& center, const Notification& notification,
                               PresentationCompletion completion) override;
  void didReceiveNotificationResponse(UserNotificationCenter& center,
                                      const NotificationResponse& response,
                                      ResponseCompletion completion) override;

  std::int64_t presentations() const { return presentations_; }
  std::int64_t responses() const { return responses_; }

private:
  std::atomic<std::int64_t> presentations_{0};
  std::atomic<std::int64_t> responses_{0};
};

} // namespace platform
