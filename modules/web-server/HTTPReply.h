#pragma once

#include <boost/container/flat_map.hpp>
#include <string>
#include <string_view>

namespace velnor::web {

/// A reply status with the reason phrase sent beside it.
struct HTTPStatus {
  int code;
  std::string_view reason;
  friend bool operator==(const HTTPStatus&, const HTTPStatus&) = default;
};

namespace status {
inline constexpr HTTPStatus ok{200, "OK"};
inline constexpr HTTPStatus partialContent{206, "Partial Content"};
inline constexpr HTTPStatus badRequest{400, "Bad Request"};
inline constexpr HTTPStatus forbidden{403, "Forbidden"};
inline constexpr HTTPStatus notFound{404, "Not Found"};
inline constexpr HTTPStatus methodNotAllowed{405, "Method Not Allowed"};
inline constexpr HTTPStatus rangeNotSatisfiable{416, "Range Not Satisfiable"};
inline constexpr HTTPStatus headerFieldsTooLarge{431, "Request Header Fields Too Large"};
inline constexpr HTTPStatus internalServerError{500, "Internal Server Error"};
} // namespace status

/// Header fields of a reply: one value per name; setting a name again replaces its value.
/// "Connection" is never among them: `makeHeaders` always writes it first. A reply has a handful
/// of fields: they are kept side by side in one block rather than one allocation each.
using HeaderFields = boost::container::flat_map<std::string, std::string, std::less<>>;

/// The bytes of a reply header: the "HTTP/1.1" status line, "Connection: close", one line per
/// field and the blank line that ends the header.
std::string makeHeaders(int status, std::string_view reason, const HeaderFields& fields);

/// The bytes of a plain-text status reply: the header with the caller's `fields` plus
/// "Content-Type" and "Content-Length" of the body (status, reason and a line feed), then the
/// body unless `head` is set.
std::string makeStatusReply(HTTPStatus status, HeaderFields fields, bool head);

} // namespace velnor::web
