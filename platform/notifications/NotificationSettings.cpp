/*
 * Converts authorisation statuses to and from their names and raw platform values, each through a
 * linear search of one five-entry table.
 */
#include "platform/notifications/NotificationSettings.h"

#include <array>
#include <utility>

namespace platform {
namespace {

constexpr std::array<std::pair<AuthorizationStatus, std::string_view>, 5> kStatusNames{{
    {AuthorizationStatus::notDetermined, "notDetermined"},
    {AuthorizationStatus::denied, "denied"},
    {AuthorizationStatus::authorized, "authorized"},
    {AuthorizationStatus::provisional, "provisional"},
    {AuthorizationStatus::ephemeral, "ephemeral"},
}};

} // namespace

std::string_view authorizationStatusName(AuthorizationStatus status) {
  for (const auto& [value, name] : kStatusNames)
    if (value == status)
      return name;
  // Only a status cast from a value no enumerator has gets here; it falls back to the first name.
  return "notDetermined";
}

std::optional<AuthorizationStatus> authorizationStatusNamed(std::string_view name) {
  for (const auto& [value, text] : kStatusNames)
    if (text == name)
      return value;
  return std::nullopt;
}

std::optional<AuthorizationStatus> authorizationStatusWithValue(std::int64_t value) {
  for (const auto& [status, name] : kStatusNames)
    if (static_cast<std::int64_t>(status) == value)
      return status;
  return std::nullopt;
}

} // namespace platform
