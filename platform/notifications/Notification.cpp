/*
 * Builds delivered notifications stamped with the current time and a fresh UUID string as the
 * request identifier.
 */
#include "platform/notifications/Notification.h"

#include "platform/foundation/UUID.h"

namespace platform {

Notification Notification::delivered(Dictionary userInfo) {
  Notification notification;
  notification.date = Date::now();
  notification.request.identifier = UUID().uuidString();
  notification.request.content.userInfo = std::move(userInfo);
  return notification;
}

} // namespace platform
