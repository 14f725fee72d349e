/*
 * Builds reply bytes: the status line, a fixed "Connection: close", the fields in name order and a
 * blank line. Status replies add a short plain-text body naming the status.
 */
#include "modules/web-server/HTTPReply.h"

namespace velnor::web {

std::string makeHeaders(int status, std::string_view reason, const HeaderFields& fields) {
  std::string bytes;
  bytes.reserve(128 + fields.size() * 48);
  bytes.append("HTTP/1.1 ").append(std::to_string(status)).append(" ").append(reason);
  bytes.append("\r\nConnection: close\r\n");
  for (const auto& [name, value] : fields)
    bytes.append(name).append(": ").append(value).append("\r\n");
  bytes.append("\r\n");
  return bytes;
}

std::string makeStatusReply(HTTPStatus status, HeaderFields fields, bool head) {
  std::string body = std::to_string(status.code);
  body.append(" ").append(status.reason).append("\n");
  // These replace any caller value: "404 Not Found\n" gives a length of 14.
  fields.insert_or_assign("Content-Type", "text/plain; charset=utf-8");
  fields.insert_or_assign("Content-Length", std::to_string(body.size()));
  std::string bytes = makeHeaders(status.code, status.reason, fields);
  // A head reply keeps the body's length in "Content-Length" but sends no body.
  if (!head)
    bytes.append(body);
  return bytes;
}

} // namespace velnor::web
