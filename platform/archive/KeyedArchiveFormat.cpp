/*
 * Checks that a text is well-formed UTF-8 by decoding it one code point at a time with
 * Boost.Locale's UTF traits.
 */
#include "archive/KeyedArchiveFormat.h"

#include <boost/locale/utf.hpp>

namespace platform::detail {

bool isValidUTF8(std::string_view text) {
  using Traits = boost::locale::utf::utf_traits<char>;
  for (auto it = text.begin(); it != text.end();) {
    const auto codePoint = Traits::decode(it, text.end());
    // A malformed sequence, or one cut off at the end, fails the whole text.
    if (codePoint == boost::locale::utf::illegal || codePoint == boost::locale::utf::incomplete)
      return false;
  }
  return true;
}

} // namespace platform::detail
