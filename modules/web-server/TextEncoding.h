#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velnor::web {

/// `text` with every "%" and two hexadecimal digits replaced by that byte. Absent when an escape
/// is malformed or the decoded bytes are not UTF-8.
std::optional<std::string> percentDecode(std::string_view text);

/// `text` (UTF-8) without leading and trailing tabs and Unicode space separators; line breaks
/// stay.
std::string_view trimWhitespace(std::string_view text);

} // namespace velnor::web
