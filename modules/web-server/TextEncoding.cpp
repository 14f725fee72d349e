#include "modules/web-server/TextEncoding.h"

#include "platform/foundation/UTF8.h"

#include <boost/url/pct_string_view.hpp>
#include <cstdint>
#include <cstring>

namespace velnor::web {

bool isASCII(std::string_view text) {
  // Eight bytes at a time: most headers are plain ASCII, which is valid UTF-8 as it stands.
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + i, 8);
    if ((word & 0x8080808080808080ULL) != 0)
      return false;
  }
  for (; i < text.size(); ++i)
    if (static_cast<unsigned char>(text[i]) >= 0x80)
      return false;
  return true;
}

std::optional<std::string> percentDecode(std::string_view text) {
  auto escaped = boost::urls::make_pct_string_view(text);
  if (!escaped)
    return std::nullopt;
  std::string decoded = escaped->decode();
  if (!isASCII(decoded) && !platform::isValidUTF8(decoded))
    return std::nullopt;
  return decoded;
}

} // namespace velnor::web
