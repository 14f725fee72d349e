#include "platform/dispatch/DispatchClock.h"
#include "tests/modules/web-server/WebServerTestSupport.h"

#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace velnor::web::testing {
namespace {

using namespace std::chrono_literals;
using platform::DispatchClock;

/// A running server with a few files in its package.
class HTTPClientTest : public WebServerTest {
protected:
  void SetUp() override {
    script_ = std::string(100, 'x');
    for (std::size_t i = 0; i < script_.size(); ++i)
      script_[i] = static_cast<char>('a' + i % 26);
    package_.write("app.js", script_);
    port_ = startOnFreePort();
  }

  Reply get(const std::string& target, const std::string& fields = "",
            const std::string& method = "GET") {
    return parseReply(roundTrip(port_, method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                           fields + "\r\n"));
  }

  std::string script_;
  std::uint16_t port_ = 0;
};

TEST_F(HTTPClientTest, FileReplyByteForByte) {
  auto reply = get("/app.js");
  EXPECT_EQ(reply.statusLine, "HTTP/1.1 200 OK");
  ASSERT_FALSE(reply.fields.empty());
  EXPECT_EQ(reply.fields.front(), (std::pair<std::string, std::string>{"Connection", "close"}));
  EXPECT_EQ(reply.fieldMap(), (std::map<std::string, std::string>{
                                  {"Connection", "close"},
                                  {"Content-Type", "application/javascript; charset=utf-8"},
                                  {"Content-Length", "100"},
                                  {"Accept-Ranges", "bytes"},
                                  {"Cache-Control", "no-cache"}}));
  EXPECT_EQ(reply.fields.size(), 5u);
  EXPECT_EQ(reply.body, script_);

  auto head = get("/app.js", "", "HEAD");
  EXPECT_EQ(head.statusLine, reply.statusLine);
  EXPECT_EQ(head.fields, reply.fields);
  EXPECT_EQ(head.body, "");
}

TEST_F(HTTPClientTest, RangesOverTheWire) {
  const std::tuple<std::string, std::string, std::string, std::string> cases[] = {
      {"bytes=0-9", "HTTP/1.1 206 Partial Content", "bytes 0-9/100", script_.substr(0, 10)},
      {"bytes=-10", "HTTP/1.1 206 Partial Content", "bytes 90-99/100", script_.substr(90)},
      {"bytes=50-1000", "HTTP/1.1 206 Partial Content", "bytes 50-99/100", script_.substr(50)},
      {"bytes=100-", "HTTP/1.1 416 Range Not Satisfiable", "bytes */100",
       "416 Range Not Satisfiable\n"},
      {"bytes=0-1,3-4", "HTTP/1.1 416 Range Not Satisfiable", "bytes */100",
       "416 Range Not Satisfiable\n"},
  };
  for (const auto& [range, statusLine, contentRange, body] : cases) {
    SCOPED_TRACE(range);
    auto reply = get("/app.js", "Range: " + range + "\r\n");
    EXPECT_EQ(reply.statusLine, statusLine);
    EXPECT_EQ(reply.field("Content-Range"), contentRange);
    EXPECT_EQ(reply.field("Content-Length"), std::to_string(body.size()));
    EXPECT_EQ(reply.body, body);
    auto head = get("/app.js", "Range: " + range + "\r\n", "HEAD");
    EXPECT_EQ(head.fields, reply.fields);
    EXPECT_EQ(head.body, "");
  }
}

TEST_F(HTTPClientTest, StatusRepliesByteForByte) {
  EXPECT_EQ(roundTrip(port_, "GET /missing.png HTTP/1.1\r\n\r\n"),
            "HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 14\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n\r\n404 Not Found\n");
  const std::tuple<std::string, std::string, std::size_t, std::string> cases[] = {
      {"DELETE / HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed", 4,
       "405 Method Not Allowed\n"},
      {"GET / HTTP/2.0\r\n\r\n", "HTTP/1.1 400 Bad Request", 3, "400 Bad Request\n"},
      {"HEAD /a%zz HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", 3, ""},
      {"GET /../etc/passwd HTTP/1.1\r\n\r\n", "HTTP/1.1 403 Forbidden", 3, "403 Forbidden\n"},
      {"GET /%2e%2e/%2e%2e/etc/passwd HTTP/1.0\r\n\r\n", "HTTP/1.1 403 Forbidden", 3,
       "403 Forbidden\n"},
      {"GET /a%5C..%5Cb HTTP/1.1\r\n\r\n", "HTTP/1.1 403 Forbidden", 3, "403 Forbidden\n"},
  };
  for (const auto& [request, statusLine, fieldCount, body] : cases) {
    SCOPED_TRACE(request);
    auto reply = parseReply(roundTrip(port_, request));
    EXPECT_EQ(reply.statusLine, statusLine);
    EXPECT_EQ(reply.fields.front().first, "Connection");
    EXPECT_EQ(reply.fields.size(), fieldCount);
    EXPECT_EQ(reply.field("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(reply.body, body);
  }
  EXPECT_EQ(parseReply(roundTrip(port_, "DELETE / HTTP/1.1\r\n\r\n")).field("Allow"), "GET, HEAD");
}

TEST_F(HTTPClientTest, HeaderLimitIs32768Bytes) {
  std::string request = "GET /app.js HTTP/1.1\r\nX-Filler: ";
  request.append(32768 - request.size() - 4, 'a');
  request.append("\r\n\r\n");
  ASSERT_EQ(request.size(), 32768u);
  EXPECT_EQ(parseReply(roundTrip(port_, request)).body, script_);

  auto tooLarge = parseReply(roundTrip(port_, "G" + request));
  EXPECT_EQ(tooLarge.statusLine, "HTTP/1.1 431 Request Header Fields Too Large");
  EXPECT_EQ(tooLarge.field("Content-Length"), "36");
  EXPECT_EQ(tooLarge.body, "431 Request Header Fields Too Large\n");
}

TEST_F(HTTPClientTest, HeaderThatIsNotUTF8GetsNoReply) {
  RawClient ended(port_);
  ended.send("GET /\xFF HTTP/1.1\r\n\r\n");
  ended.shutdownWrite();
  EXPECT_EQ(ended.readToEnd(), "");

  RawClient silent(port_);
  silent.send("GET /\xFF HTTP/1.1\r\n\r\n");
  EXPECT_EQ(silent.advanceUntilClosed(30s), "");
}

TEST_F(HTTPClientTest, IdleTimerClosesASilentConnectionAfter30Seconds) {
  RawClient silent(port_);
  // Connections are accepted in order: once a later one is answered, the silent one has been
  // accepted and its timer armed.
  EXPECT_EQ(get("/app.js").body, script_);
  sync();
  DispatchClock::advance(29s);
  sync();
  EXPECT_FALSE(silent.isClosedByPeer());
  DispatchClock::advance(1s);
  EXPECT_EQ(silent.readToEnd(), "");

  RawClient partial(port_);
  partial.send("GET / HTTP/1.1\r\n");
  EXPECT_EQ(partial.advanceUntilClosed(30s), "");
}

TEST_F(HTTPClientTest, IdleTimerEndsAReplyThatTheClientStopsReading) {
  const auto size = std::int64_t{64} << 20;
  { std::ofstream(package_.web() / "large.bin"); }
  std::filesystem::resize_file(package_.web() / "large.bin", static_cast<std::uintmax_t>(size));
  RawClient reader(port_);
  reader.send("GET /large.bin HTTP/1.1\r\n\r\n");
  auto start = reader.read(4096);
  ASSERT_EQ(parseReply(start).statusLine, "HTTP/1.1 200 OK");
  // From here the client reads nothing until the end, so the socket buffers fill and the server's
  // piece in flight stays unsent. A byte the server never reads makes its close reset the
  // connection: the end shows without reading what the server has queued.
  reader.send("x");
  // Until the buffers are full, a piece sent after a move of the clock moves the idle deadline
  // on; the first timer after that ends the connection.
  bool reset = false;
  for (int attempt = 0; attempt < 3000 && !reset; ++attempt) {
    DispatchClock::advance(30s);
    sync();
    reset = reader.waitForReset(10ms);
  }
  ASSERT_TRUE(reset) << "the server did not close the connection";
  auto rest = reader.readToEnd();
  EXPECT_LT(static_cast<std::int64_t>(start.size() + rest.size()), size);
}

TEST_F(HTTPClientTest, LargeFileArrivesWhole) {
  std::string content(200000, '\0');
  for (std::size_t i = 0; i < content.size(); ++i)
    content[i] = static_cast<char>(i * 7919 % 251);
  package_.write("blob.bin", content);
  auto reply = get("/blob.bin");
  EXPECT_EQ(reply.field("Content-Length"), "200000");
  EXPECT_EQ(reply.field("Content-Type"), "application/octet-stream");
  EXPECT_TRUE(reply.body == content);
}

TEST_F(HTTPClientTest, OneRequestPerConnection) {
  auto raw = roundTrip(port_, "GET /app.js HTTP/1.1\r\n\r\nGET /missing.png HTTP/1.1\r\n\r\n");
  auto reply = parseReply(raw);
  EXPECT_EQ(reply.statusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(reply.body, script_);
}

TEST_F(HTTPClientTest, RequestsSplitAcrossReadsAndFallbackRoutes) {
  RawClient slow(port_);
  slow.send("GET /settings/");
  slow.send("profile HTTP/1.1\r\n");
  slow.send("\r\n");
  auto reply = parseReply(slow.readToEnd());
  EXPECT_EQ(reply.statusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(reply.field("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(reply.body, "<!doctype html><title>root</title>\n");
}

TEST_F(HTTPClientTest, MalformedInputLeavesTheServerServing) {
  const std::string garbage[] = {std::string("\0\0\0\r\n\r\n", 7),
                                 "\r\n\r\n",
                                 "GET\r\n\r\n",
                                 "GET / HTTP/1.1 HTTP/1.1\r\n\r\n",
                                 "GET /%%%% HTTP/1.1\r\n\r\n",
                                 "GET / HTTP/1.1\r\nRange: bytes=--\r\n\r\n",
                                 std::string(40000, 'x')};
  for (const auto& bytes : garbage) {
    RawClient client(port_);
    client.send(bytes);
    client.shutdownWrite();
    client.readToEnd();
  }
  EXPECT_EQ(get("/app.js").body, script_);
}

} // namespace
} // namespace velnor::web::testing
