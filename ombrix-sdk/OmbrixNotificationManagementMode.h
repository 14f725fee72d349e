#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ombrix {

/// Who looks after the notification centre's delegate slot. In `active` mode the push manager
/// installs the notification-centre proxy (automatic tracking) on configuration and on every
/// activation; in `passive` mode it never installs it.
enum class OmbrixNotificationManagementMode : std::int64_t { active = 0, passive = 1 };

/// The mode whose integer value is `value`, or absent.
[[nodiscard]] constexpr std::optional<OmbrixNotificationManagementMode>
notificationManagementModeFromValue(std::int64_t value) {
  switch (value) {
  case 0:
    return OmbrixNotificationManagementMode::active;
  case 1:
    return OmbrixNotificationManagementMode::passive;
  default:
    return std::nullopt;
  }
}

/// "active" or "passive".
constexpr std::string_view displayText(OmbrixNotificationManagementMode mode) {
  return mode == OmbrixNotificationManagementMode::active ? "active" : "passive";
}

} // namespace ombrix
