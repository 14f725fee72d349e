#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velnor::web {

/// True when every byte of `text` is ASCII, which makes it valid UTF-8 as it stands.
bool isASCII(std::string_view text);

/// `text` with every "%" and two hexadecimal digits replaced by that byte. Absent when an escape
/// is malformed or the decoded bytes are not UTF-8.
std::optional<std::string> percentDecode(std::string_view text);

} // namespace velnor::web
