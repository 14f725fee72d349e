/*
 * Checks the bytes a connection has received so far for a finished request header, testing the
 * size first, then the blank line that ends it, then its encoding.
 */
#include "modules/web-server/RequestHeader.h"

#include "modules/web-server/TextEncoding.h"
#include "platform/foundation/UTF8.h"

namespace velnor::web {

HeaderScan scanRequestHeader(std::string_view received) {
  if (received.size() > kMaximumHeaderLength)
    return {HeaderScan::Status::tooLarge, {}};
  auto end = received.find("\r\n\r\n");
  if (end == std::string_view::npos)
    return {HeaderScan::Status::incomplete, {}};
  std::string_view text = received.substr(0, end);
  // The ASCII test runs first because it is cheaper; only text with a byte at or above 0x80 goes
  // on to the full UTF-8 check.
  if (!isASCII(text) && !platform::isValidUTF8(text))
    return {HeaderScan::Status::incomplete, {}};
  return {HeaderScan::Status::complete, text};
}

} // namespace velnor::web
