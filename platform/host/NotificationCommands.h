#pragma once

namespace platform {

class DeviceCommands;

/// Adds the notification services' console commands (`authorization`, `apns`,
/// `remoteNotification`, `present`, `respond`, `replaceNotificationDelegate`) and their part of
/// the `state` snapshot (authorisation, who holds the notification centre's delegate slot).
void addNotificationCommands(DeviceCommands& commands);

} // namespace platform
