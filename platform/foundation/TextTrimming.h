#pragma once

#include <string_view>

namespace platform {

/// Tab and the Unicode space separators (U+0020, U+00A0, U+1680, U+2000 to U+200A, U+202F,
/// U+205F, U+3000): the platform's white-space set.
bool isWhitespace(char32_t c);
/// The white-space set plus the line breaks U+000A to U+000D, U+0085, U+2028 and U+2029: the
/// platform's white-space-and-newline set.
bool isWhitespaceOrNewline(char32_t c);

/// `text` (UTF-8) without its leading and trailing white space; line breaks stay, inner characters
/// stay. Trimming stops at a malformed sequence, which is never taken for white space.
std::string_view trimWhitespace(std::string_view text);
/// `text` (UTF-8) without its leading and trailing white space and line breaks; inner characters
/// stay. Trimming stops at a malformed sequence, which is never taken for white space.
std::string_view trimWhitespaceAndNewlines(std::string_view text);

} // namespace platform
