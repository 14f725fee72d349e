#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

/// Whether the user allows the application's notifications, with the platform's values.
enum class AuthorizationStatus : std::int64_t {
  notDetermined = 0,
  denied = 1,
  authorized = 2,
  provisional = 3,
  ephemeral = 4,
};

/// "notDetermined", "denied", "authorized", "provisional", "ephemeral".
std::string_view authorizationStatusName(AuthorizationStatus status);
std::optional<AuthorizationStatus> authorizationStatusNamed(std::string_view name);
/// The status with the platform's value `value`; absent for a value no status has.
std::optional<AuthorizationStatus> authorizationStatusWithValue(std::int64_t value);

/// The application's notification settings as the notification centre reports them.
struct NotificationSettings {
  AuthorizationStatus authorizationStatus = AuthorizationStatus::notDetermined;
};

} // namespace platform
