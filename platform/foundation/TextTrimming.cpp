#include "platform/foundation/TextTrimming.h"

#include <boost/locale/utf.hpp>
#include <optional>

namespace platform {
namespace {

using UTF8 = boost::locale::utf::utf_traits<char>;

/// Decodes the code point at `at` and moves `at` past it; absent for a malformed or cut sequence.
std::optional<char32_t> decodeNext(const char*& at, const char* end) {
  const auto decoded = UTF8::decode(at, end);
  if (decoded == boost::locale::utf::illegal || decoded == boost::locale::utf::incomplete)
    return std::nullopt;
  return static_cast<char32_t>(decoded);
}

template <class Predicate> std::string_view trim(std::string_view text, Predicate trimmed) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  // Leading: one code point at a time, forward.
  while (begin != end) {
    const char* next = begin;
    const auto codePoint = decodeNext(next, end);
    if (!codePoint || !trimmed(*codePoint))
      break;
    begin = next;
  }
  // Trailing: step back over at most three continuation bytes to the start of the last code point,
  // which must decode as one sequence that ends exactly at `end`.
  while (end != begin) {
    const char* start = end - 1;
    while (start != begin && end - start < UTF8::max_width && UTF8::is_trail(*start))
      --start;
    const char* next = start;
    const auto codePoint = decodeNext(next, end);
    if (!codePoint || next != end || !trimmed(*codePoint))
      break;
    end = start;
  }
  return {begin, static_cast<std::size_t>(end - begin)};
}

} // namespace

bool isWhitespace(char32_t c) {
  return c == U'\t' || c == U' ' || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

bool isWhitespaceOrNewline(char32_t c) {
  return isWhitespace(c) || (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

std::string_view trimWhitespace(std::string_view text) {
  return trim(text, isWhitespace);
}

std::string_view trimWhitespaceAndNewlines(std::string_view text) {
  return trim(text, isWhitespaceOrNewline);
}

} // namespace platform
