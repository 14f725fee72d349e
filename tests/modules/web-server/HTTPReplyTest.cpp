/*
 * Checks the text builders for replies. makeHeaders writes the status line, then Connection:
 * close, then the caller's fields and the blank line. makeStatusReply adds a plain-text body of
 * the form "code reason\n" together with its Content-Length and Content-Type. The expected strings
 * are compared byte for byte, so field order matters.
 */
#include "modules/web-server/HTTPReply.h"

#include <gtest/gtest.h>

namespace velnor::web {
namespace {

TEST(MakeHeadersTest, ConnectionCloseFirstThenFieldsThenBlankLine) {
  // With no fields the header is only the status line, Connection and the blank line.
  EXPECT_EQ(makeHeaders(200, "OK", {}), "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(makeHeaders(405, "Method Not Allowed", {{"Allow", "GET, HEAD"}}),
            "HTTP/1.1 405 Method Not Allowed\r\nConnection: close\r\nAllow: GET, HEAD\r\n\r\n");
}

TEST(MakeStatusReplyTest, NotFoundByteForByte) {
  EXPECT_EQ(makeStatusReply(status::notFound, {}, false),
            "HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 14\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n\r\n404 Not Found\n");
}

TEST(MakeStatusReplyTest, EveryStatusHasItsPlainTextBody) {
  // Each length is that of "code reason\n"; for 404 "Not Found" it is 3 + 1 + 9 + 1 = 14. The
  // ASSERT pins the reason text itself before the reply is examined.
  const std::pair<HTTPStatus, std::size_t> cases[] = {
      {status::badRequest, 16},
      {status::forbidden, 14},
      {status::notFound, 14},
      {status::methodNotAllowed, 23},
      {status::rangeNotSatisfiable, 26},
      {status::headerFieldsTooLarge, 36},
      {status::internalServerError, 26},
  };
  for (const auto& [status, length] : cases) {
    std::string body = std::to_string(status.code) + " " + std::string(status.reason) + "\n";
    ASSERT_EQ(body.size(), length);
    std::string reply = makeStatusReply(status, {}, false);
    EXPECT_TRUE(reply.ends_with("\r\n\r\n" + body)) << reply;
    EXPECT_NE(reply.find("\r\nContent-Length: " + std::to_string(length) + "\r\n"),
              std::string::npos);
  }
}

TEST(MakeStatusReplyTest, HeadKeepsTheLengthAndLeavesTheBodyOut) {
  // HEAD keeps Content-Length at the body's size, but the reply ends after the blank line.
  EXPECT_EQ(makeStatusReply(status::badRequest, {}, true),
            "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 16\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n\r\n");
}

TEST(MakeStatusReplyTest, OwnFieldsReplaceTheCallersOfTheSameName) {
  // The caller's Content-Type and Content-Length give way to the reply's own values, while
  // Content-Range passes through. The expected output lists the fields in name order.
  std::string reply = makeStatusReply(
      status::rangeNotSatisfiable,
      {{"Content-Range", "bytes */100"}, {"Content-Type", "x/y"}, {"Content-Length", "1"}}, false);
  EXPECT_EQ(reply, "HTTP/1.1 416 Range Not Satisfiable\r\nConnection: close\r\n"
                   "Content-Length: 26\r\nContent-Range: bytes */100\r\n"
                   "Content-Type: text/plain; charset=utf-8\r\n\r\n416 Range Not Satisfiable\n");
}

} // namespace
} // namespace velnor::web
