#include "modules/web-server/TextEncoding.h"

#include "platform/foundation/UTF8.h"

#include <boost/url/pct_string_view.hpp>

namespace velnor::web {

std::optional<std::string> percentDecode(std::string_view text) {
  auto escaped = boost::urls::make_pct_string_view(text);
  if (!escaped)
    return std::nullopt;
  std::string decoded = escaped->decode();
  if (!platform::isValidUTF8(decoded))
    return std::nullopt;
  return decoded;
}

} // namespace velnor::web
