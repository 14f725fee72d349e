/*
 * Plays the system's side of handing a notification or a response to the centre's delegate. Each
 * call looks up the delegate's optional callback and reports notImplemented at once when there is
 * none. Otherwise it passes the callback a guarded completion, so `done` learns either the
 * delegate's first answer or, once every copy of the completion is gone unused, that it was
 * abandoned.
 */
#include "platform/notifications/NotificationDelivery.h"

#include "platform/dispatch/DispatchPrecondition.h"
#include "platform/notifications/CompletionGuard.h"

#include <memory>

namespace platform {

void NotificationDelivery::present(UserNotificationCenter& center, const Notification& notification,
                                   PresentationDone done) {
  // Checks that the caller is on the main queue, where the system calls the delegate.
  dispatchPrecondition(DispatchQueue::main());
  // A strong reference keeps the delegate alive for the whole call, even if whoever set it drops
  // it meanwhile.
  auto delegate = center.delegate();
  auto* callback =
      delegate ? delegate->implementation<UserNotificationCenterDelegate::WillPresent>() : nullptr;
  if (!callback) {
    if (done)
      done(DeliveryOutcome::notImplemented, PresentationOptions());
    return;
  }
  // Both guard branches reach `done` through this one pointer. The guard runs at most one of them,
  // so `done` runs at most once.
  auto shared = std::make_shared<PresentationDone>(std::move(done));
  callback->willPresentNotification(center, notification,
                                    guardCompletion<PresentationOptions>(
                                        [shared](PresentationOptions options) {
                                          if (*shared)
                                            (*shared)(DeliveryOutcome::answered, options);
                                        },
                                        [shared] {
                                          if (*shared)
                                            (*shared)(DeliveryOutcome::abandoned,
                                                      PresentationOptions());
                                        }));
}

void NotificationDelivery::respond(UserNotificationCenter& center,
                                   const NotificationResponse& response, ResponseDone done) {
  dispatchPrecondition(DispatchQueue::main());
  auto delegate = center.delegate();
  auto* callback =
      delegate ? delegate->implementation<UserNotificationCenterDelegate::DidReceive>() : nullptr;
  if (!callback) {
    if (done)
      done(DeliveryOutcome::notImplemented);
    return;
  }
  auto shared = std::make_shared<ResponseDone>(std::move(done));
  callback->didReceiveNotificationResponse(center, response,
                                           guardCompletion<>(
                                               [shared] {
                                                 if (*shared)
                                                   (*shared)(DeliveryOutcome::answered);
                                               },
                                               [shared] {
                                                 if (*shared)
                                                   (*shared)(DeliveryOutcome::abandoned);
                                               }));
}

} // namespace platform
