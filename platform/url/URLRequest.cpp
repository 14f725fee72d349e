/*
 * Looks up and replaces header fields by name, ignoring case, in ordered lists, and checks that no
 * field can break its header line.
 */
#include "platform/url/URLRequest.h"

#include <algorithm>
#include <boost/algorithm/string/predicate.hpp>

namespace platform {

std::optional<std::string> headerValue(const HTTPHeaderFields& fields, std::string_view name) {
  // The first match wins: if "Accept" and "accept" are both present, the earlier one's value is
  // returned.
  for (const auto& [field, value] : fields)
    if (boost::algorithm::iequals(field, name))
      return value;
  return std::nullopt;
}

bool headerFieldsAreSendable(const HTTPHeaderFields& fields) {
  // The explicit length of 3 keeps the NUL in the set. A view built from the plain literal would
  // stop at it.
  constexpr std::string_view kLineBreaking("\r\n\0", 3);
  return std::ranges::none_of(fields, [&](const auto& field) {
    return field.first.find_first_of(kLineBreaking) != std::string::npos ||
           field.second.find_first_of(kLineBreaking) != std::string::npos;
  });
}

void URLRequest::setValue(std::string value, std::string_view field) {
  // Only the first entry that matches is replaced, keeping its position and the spelling of its
  // name. Later duplicates stay, and an unknown name is appended at the end.
  for (auto& entry : headerFields) {
    if (boost::algorithm::iequals(entry.first, field)) {
      entry.second = std::move(value);
      return;
    }
  }
  headerFields.emplace_back(std::string(field), std::move(value));
}

} // namespace platform
