#pragma once

#include "platform/foundation/Value.h"

#include <string>

namespace platform {

/// What a notification carries; the application reads its user-info map (the remote payload).
struct NotificationContent {
  Dictionary userInfo;
};

/// A notification as it was scheduled or pushed: its identifier and content.
struct NotificationRequest {
  std::string identifier;
  NotificationContent content;
};

/// A notification the system delivered: when, and the request it came from.
struct Notification {
  Date date;
  NotificationRequest request;

  /// A notification delivered now with `userInfo`, under a new identifier (a UUID text).
  static Notification delivered(Dictionary userInfo);
};

/// The action identifier of a response in which the user opened the notification.
inline constexpr const char* kNotificationDefaultActionIdentifier =
    "com.apple.UNNotificationDefaultActionIdentifier";
/// The action identifier of a response in which the user dismissed the notification.
inline constexpr const char* kNotificationDismissActionIdentifier =
    "com.apple.UNNotificationDismissActionIdentifier";

/// The user's response to a notification: the notification and the action the user chose (the
/// default or dismiss identifier above, or one of the application's own actions).
struct NotificationResponse {
  Notification notification;
  std::string actionIdentifier = kNotificationDefaultActionIdentifier;
};

} // namespace platform
