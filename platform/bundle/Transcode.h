#pragma once

#include <boost/locale/utf.hpp>
#include <iterator>
#include <string>
#include <string_view>

namespace platform {

/// `text` re-encoded from `From` code units to `To` code units (UTF-8 for `char`, UTF-16 for
/// `char16_t`); a unit that does not start a valid sequence becomes U+FFFD.
template <class To, class From> std::basic_string<To> transcode(std::basic_string_view<From> text) {
  using Source = boost::locale::utf::utf_traits<From>;
  using Target = boost::locale::utf::utf_traits<To>;
  std::basic_string<To> out;
  out.reserve(text.size());
  for (auto it = text.begin(); it != text.end();) {
    const auto start = it;
    auto codePoint = Source::decode(it, text.end());
    if (codePoint == boost::locale::utf::illegal || codePoint == boost::locale::utf::incomplete) {
      codePoint = 0xFFFD;
      it = start + 1;
    }
    Target::encode(codePoint, std::back_inserter(out));
  }
  return out;
}

} // namespace platform
