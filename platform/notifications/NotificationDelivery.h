#pragma once

#include "platform/notifications/Notification.h"
#include "platform/notifications/NotificationOptions.h"
#include "platform/notifications/UserNotificationCenter.h"

#include <functional>

namespace platform {

/// How a delivery to the centre's delegate ended.
enum class DeliveryOutcome {
  /// The delegate called the completion handler (the first call counts).
  answered,
  /// No delegate holds the slot, or it does not implement the callback: nothing was called.
  notImplemented,
  /// The delegate let go of the completion handler without calling it.
  abandoned,
};

/// The simulated operating system delivering notifications to the centre's delegate. Both run on
/// the main thread, as the system calls the delegate there; `done` runs once, on the thread that
/// calls the completion (or lets it go), or at once when nothing implements the callback.
class NotificationDelivery {
public:
  using PresentationDone = std::function<void(DeliveryOutcome, PresentationOptions)>;
  using ResponseDone = std::function<void(DeliveryOutcome)>;

  /// A notification arrives while the application is in the foreground: the delegate's
  /// will-present callback chooses the presentation. Without one nothing is presented.
  static void present(UserNotificationCenter& center, const Notification& notification,
                      PresentationDone done);
  /// The user responded to a notification: the delegate's did-receive callback gets it.
  static void respond(UserNotificationCenter& center, const NotificationResponse& response,
                      ResponseDone done);
};

} // namespace platform
