#include "modules/web-server/TextEncoding.h"

#include "platform/foundation/UTF8.h"

#include <boost/url/pct_string_view.hpp>
#include <cstdint>

namespace velnor::web {
namespace {

/// Tab and the code points of the Unicode "space separator" category.
bool isWhitespace(char32_t c) {
  return c == U'\t' || c == U' ' || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

/// The length of the UTF-8 sequence that a lead byte starts; 0 for a byte that starts none.
std::size_t sequenceLength(unsigned char lead) {
  if (lead < 0x80)
    return 1;
  if (lead >= 0xC2 && lead <= 0xDF)
    return 2;
  if (lead >= 0xE0 && lead <= 0xEF)
    return 3;
  if (lead >= 0xF0 && lead <= 0xF4)
    return 4;
  return 0;
}

char32_t decodeAt(std::string_view text, std::size_t at, std::size_t length) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  switch (length) {
  case 1:
    return byte(0);
  case 2:
    return (char32_t(byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
  case 3:
    return (char32_t(byte(0) & 0x0F) << 12) | (char32_t(byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
  default:
    return (char32_t(byte(0) & 0x07) << 18) | (char32_t(byte(1) & 0x3F) << 12) |
           (char32_t(byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
  }
}

} // namespace

std::optional<std::string> percentDecode(std::string_view text) {
  auto escaped = boost::urls::make_pct_string_view(text);
  if (!escaped)
    return std::nullopt;
  std::string decoded = escaped->decode();
  if (!platform::isValidUTF8(decoded))
    return std::nullopt;
  return decoded;
}

std::string_view trimWhitespace(std::string_view text) {
  // Leading: walk forward one code point at a time.
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t length = sequenceLength(static_cast<unsigned char>(text[begin]));
    if (length == 0 || text.size() - begin < length || !isWhitespace(decodeAt(text, begin, length)))
      break;
    begin += length;
  }
  // Trailing: step back over continuation bytes to the start of the last code point.
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
      --start;
    std::size_t length = end - start;
    if (sequenceLength(static_cast<unsigned char>(text[start])) != length ||
        !isWhitespace(decodeAt(text, start, length)))
      break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

} // namespace velnor::web
