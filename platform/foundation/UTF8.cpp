/*
 * Checks UTF-8 by running Boost.Locale's decoder over the bytes, which moves the iterator past one
 * sequence per call, and fails at the first illegal or truncated sequence.
 */
#include "platform/foundation/UTF8.h"

#include <boost/locale/utf.hpp>

namespace platform {

bool isValidUTF8(std::string_view bytes) {
  using Traits = boost::locale::utf::utf_traits<char>;
  for (auto it = bytes.begin(); it != bytes.end();) {
    const auto codePoint = Traits::decode(it, bytes.end());
    if (codePoint == boost::locale::utf::illegal || codePoint == boost::locale::utf::incomplete)
      return false;
  }
  return true;
}

} // namespace platform
