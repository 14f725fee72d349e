/*
 * Turns a presentation option set into names by walking a table of the five defined bits, lowest
 * first.
 */
#include "platform/notifications/NotificationOptions.h"

#include <array>
#include <utility>

namespace platform {

std::vector<std::string> PresentationOptions::names() const {
  static constexpr std::array<std::pair<std::uint32_t, const char*>, 5> kNames{{
      {badge, "badge"},
      {sound, "sound"},
      {alert, "alert"},
      {list, "list"},
      {banner, "banner"},
  }};
  std::vector<std::string> result;
  // Undefined bits match no entry and are dropped.
  for (const auto& [bit, name] : kNames)
    if (contains(bit))
      result.emplace_back(name);
  return result;
}

} // namespace platform
