/*
 * Implements the console's notification delegate: each callback bumps its own atomic counter, then
 * calls the completion at once, so a delivery never waits past this call.
 */
#include "platform/host/ConsoleNotificationDelegate.h"

namespace platform {

void ConsoleNotificationDelegate::willPresentNotification(UserNotificationCenter& center,
                                                          const Notification& notification,
                                                          PresentationCompletion completion) {
  (void)center;
  (void)notification;
  ++presentations_;
  // The options are always banner, list and sound, whatever the notification holds.
  completion(PresentationOptions(kPresentationOptions));
}

void ConsoleNotificationDelegate::didReceiveNotificationResponse(
    UserNotificationCenter& center, const NotificationResponse& response,
    ResponseCompletion completion) {
  (void)center;
  (void)response;
  ++responses_;
  completion();
}

} // namespace platform
