/*
 * Drives the running server end to end over loopback sockets. The fixture starts it on a free port
 * and writes files into its package, and the tests speak raw HTTP through roundTrip, RawClient and
 * parseReply. Deadlines are reached by moving DispatchClock forward instead of waiting, with
 * sync() between steps to split what must hold before a deadline from what must hold after it. The
 * cases cover exact reply bytes, ranges, status replies, header size and time limits, idle
 * timeouts, body pieces and how refused clients are drained.
 */
#include "platform/dispatch/DispatchClock.h"
#include "tests/modules/web-server/WebServerTestSupport.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velnor::web::testing {
namespace {

using namespace std::chrono_literals;
using platform::DispatchClock;

/// A running server with a few files in its package.
class HTTPClientTest : public WebServerTest {
protected:
  void SetUp() override {
    // The 100-byte script repeats the alphabet, so any byte that is shifted or lost in a body or
    // range fails the comparison.
    script_ = std::string(100, 'x');
    for (std::size_t i = 0; i < script_.size(); ++i)
      script_[i] = static_cast<char>('a' + i % 26);
    package_.write("app.js", script_);
    port_ = startOnFreePort();
  }

  Reply get(const std::string& target, const std::string& fields = "",
            const std::string& method = "GET") {
    // The extra fields must each end in CRLF; the final CRLF added here forms the blank line.
    return parseReply(roundTrip(port_, method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                           fields + "\r\n"));
  }

  /// A client that has asked for "/large.bin", a file of `kLargeFileSize` zero bytes.
  RawClient requestLargeFile() {
    { std::ofstream(package_.web() / "large.bin"); }
    // The file is created empty and then resized, which gives kLargeFileSize zero bytes without
    // writing them. The idle-timer tests count on it being more than the connection can hold while
    // the client is not reading.
    std::filesystem::resize_file(package_.web() / "large.bin",
                                 static_cast<std::uintmax_t>(kLargeFileSize));
    RawClient client(port_);
    client.send("GET /large.bin HTTP/1.1\r\n\r\n");
    return client;
  }

  // 64 << 20 bytes is 64 MiB.
  static constexpr std::int64_t kLargeFileSize = std::int64_t{64} << 20;
  std::string script_;
  std::uint16_t port_ = 0;
};

TEST_F(HTTPClientTest, FileReplyByteForByte) {
  // The status line and exactly five fields must match, with Connection: close first. HEAD must
  // give the same fields, Content-Length included, and no body.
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
  // Each row gives the Range, the status line, the Content-Range and the body. The two 416 rows
  // show that a request for two ranges is refused like one past the end, with a plain-text body
  // whose Content-Length is its own size. HEAD repeats every row with identical fields and an
  // empty body.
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
  // The 404 is compared byte for byte; the other rows give the status line, the field count and
  // the body. 405 has four fields because of Allow. A malformed HEAD still gets 400, but without a
  // body. HTTP/2.0 is a bad request while HTTP/1.0 is served. Percent-encoded dots and an encoded
  // backslash are refused with 403, like a literal "..".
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
  // The filler length leaves room for the closing "\r\n\r\n". A header of exactly 32768 bytes is
  // served, and one byte more at the front gives 431 with its 36-byte body.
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
  // A request line holding a byte that is not UTF-8 gets no reply. The connection is closed with
  // nothing sent once the client ends its writes, and by the 30 s timer if the client stays quiet.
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
  // At 29 s the silent connection is still open, and one second more closes it with no bytes sent.
  // A request line without its blank line is likewise ended only at the deadline.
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
  RawClient reader = requestLargeFile();
  // The client reads one 4096-byte block and then stops reading.
  auto start = reader.read(4096);
  ASSERT_EQ(parseReply(start).statusLine, "HTTP/1.1 200 OK");
  // The client reads no more, so the server's piece in flight stays unsent.
  DispatchClock::advance(29s);
  sync();
  EXPECT_TRUE(reader.isServerEndOpen());
  // With no progress the server closes within 30 s, so the client ends up with less than the whole
  // file.
  advanceUntilServerCloses(reader, 30s);
  auto rest = reader.readToEnd();
  EXPECT_LT(static_cast<std::int64_t>(start.size() + rest.size()), kLargeFileSize);
}

TEST_F(HTTPClientTest, IdleTimerSparesAReplyThatKeepsMoving) {
  // The body leaves as the client reads it; the deadline moves with every piece the socket
  // takes, so a download that lasts far longer than 30 s in all is not cut off.
  RawClient reader = requestLargeFile();
  std::string head = reader.read(4096);
  std::int64_t received = static_cast<std::int64_t>(head.size());
  for (;;) {
    // Each 5 s step is well below the deadline. The loop ends on the first read after a step that
    // yields nothing.
    DispatchClock::advance(5s);
    auto piece = reader.readAvailable();
    if (piece.empty())
      break; // The server's end.
    received += static_cast<std::int64_t>(piece.size());
  }
  // The header ends after the blank line, so the count must be that header plus every byte of the
  // file.
  const auto headerLength = static_cast<std::int64_t>(head.find("\r\n\r\n") + 4);
  EXPECT_EQ(received, headerLength + kLargeFileSize);
}

TEST_F(HTTPClientTest, FileBodiesOnBothSidesOfOnePieceArriveWhole) {
  // Up to one piece the body is read into the reply; beyond, it is sent from the file.
  std::string content(200000, '\0');
  for (std::size_t i = 0; i < content.size(); ++i)
    content[i] = static_cast<char>(i * 7919 % 251);
  package_.write("blob.bin", content);
  // 65536 and 65537 bytes sit on either side of one piece. The blob.bin ranges give 10 bytes,
  // 65536 bytes (200000 - 134464) and 199000 bytes.
  package_.write("piece.bin", content.substr(0, 65536));
  package_.write("piece1.bin", content.substr(0, 65537));
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"/piece.bin", "", content.substr(0, 65536)},
      {"/piece1.bin", "", content.substr(0, 65537)},
      {"/blob.bin", "", content},
      {"/blob.bin", "Range: bytes=100000-100009\r\n", content.substr(100000, 10)},
      {"/blob.bin", "Range: bytes=134464-\r\n", content.substr(134464)},
      {"/blob.bin", "Range: bytes=1000-\r\n", content.substr(1000)},
  };
  for (const auto& [target, fields, body] : cases) {
    SCOPED_TRACE(target + " " + fields);
    auto reply = get(target, fields);
    EXPECT_EQ(reply.field("Content-Length"), std::to_string(body.size()));
    EXPECT_EQ(reply.field("Content-Type"), "application/octet-stream");
    // EXPECT_TRUE rather than EXPECT_EQ keeps a mismatch from printing up to 200000 bytes.
    EXPECT_TRUE(reply.body == body);
  }
}

TEST_F(HTTPClientTest, OneRequestPerConnection) {
  // Both requests go in one write, but only the first is answered before the connection closes.
  auto raw = roundTrip(port_, "GET /app.js HTTP/1.1\r\n\r\nGET /missing.png HTTP/1.1\r\n\r\n");
  auto reply = parseReply(raw);
  EXPECT_EQ(reply.statusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(reply.body, script_);
}

TEST_F(HTTPClientTest, RequestsSplitAcrossReadsAndFallbackRoutes) {
  // The request line arrives in three sends and must be put back together. "/settings/profile"
  // names no file and is answered with the root page as text/html.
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
  // Each client sends its bytes, ends its writes and reads whatever comes. Only the final GET is
  // checked, so the server must still be serving after all of them.
  for (const auto& bytes : garbage) {
    RawClient client(port_);
    client.send(bytes);
    client.shutdownWrite();
    client.readToEnd();
  }
  EXPECT_EQ(get("/app.js").body, script_);
}

TEST_F(HTTPClientTest, HeaderMustArriveWithin30SecondsOfItsFirstByte) {
  // Every place taken by a client that trickles its header, a byte now and then.
  std::vector<RawClient> slow;
  // Fills all kMaximumConnections places, so the next connection gets nothing.
  for (std::size_t i = 0; i < LocalWebServer::kMaximumConnections; ++i) {
    slow.emplace_back(port_);
    slow.back().send("GET /app.js HTTP/1.1\r\n");
  }
  for (const auto& client : slow)
    waitUntilHandled(client);
  RawClient refused(port_);
  EXPECT_EQ(refused.readToEnd(), "");

  // At 20 s each client sends another line. None is closed at 29 s, and all are closed at 30 s
  // after the first byte, so fresh bytes do not push the header deadline back.
  DispatchClock::advance(20s);
  for (const auto& client : slow) {
    client.send("X-Slow: 1\r\n");
    waitUntilHandled(client);
  }
  DispatchClock::advance(9s);
  sync();
  for (const auto& client : slow)
    EXPECT_FALSE(client.isClosedByPeer());

  DispatchClock::advance(1s); // 30 s after the first byte, 10 s after the last.
  ASSERT_EQ(slow.front().readToEnd(), "");
  for (const auto& client : slow)
    EXPECT_EQ(client.readToEnd(), "");
  // The places have been freed, so a new request is served.
  EXPECT_EQ(get("/app.js").body, script_);
}

TEST_F(HTTPClientTest, HeaderOfMegabytesStillGetsThe431) {
  // The client sends all of it before it reads: the server must take what it refuses rather
  // than reset the connection under it.
  RawClient client(port_);
  // 4 << 20 is 4 MiB of filler with no blank line, far past the 32768-byte limit.
  client.send("GET /app.js HTTP/1.1\r\nX-Filler: " + std::string(std::size_t{4} << 20, 'a'));
  auto reply = parseReply(client.readToEnd());
  EXPECT_EQ(reply.statusLine, "HTTP/1.1 431 Request Header Fields Too Large");
  EXPECT_EQ(reply.field("Content-Length"), "36");
  EXPECT_EQ(reply.body, "431 Request Header Fields Too Large\n");
}

TEST_F(HTTPClientTest, RefusedClientsAreHeardOutForABoundedTime) {
  // Refused clients that neither stop sending nor hang up keep their places for 5 seconds.
  std::vector<RawClient> refused;
  // Each client sends 40000 bytes, over the header limit, and gets its 431, yet keeps its place,
  // so the next client is turned away. Only after kLingerTime are the places given back.
  for (std::size_t i = 0; i < LocalWebServer::kMaximumConnections; ++i) {
    refused.emplace_back(port_);
    refused.back().send(std::string(40000, 'x'));
    EXPECT_EQ(parseReply(refused.back().readToEnd()).statusLine,
              "HTTP/1.1 431 Request Header Fields Too Large");
  }
  RawClient turnedAway(port_);
  EXPECT_EQ(turnedAway.readToEnd(), "");
  DispatchClock::advance(HTTPClient::kLingerTime);
  sync();
  EXPECT_EQ(get("/app.js").body, script_);
}

TEST_F(HTTPClientTest, RefusedClientIsHeardOutForABoundedAmount) {
  // A refused client that sends on and on is cut off once the server has dropped its share.
  RawClient client(port_);
  client.send(std::string(40000, 'x'));
  // Sends 1 MiB blocks until send fails once the server cuts the connection. The 1 GiB bound keeps
  // the loop finite. MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE.
  const std::string block(std::size_t{1} << 20, 'x');
  std::int64_t sent = 0;
  const std::int64_t giveUp = std::int64_t{1} << 30;
  while (sent < giveUp) {
    auto count = ::send(client.descriptor(), block.data(), block.size(), MSG_NOSIGNAL);
    if (count < 0 && errno == EINTR)
      continue;
    if (count < 0)
      break;
    sent += count;
  }
  // The server must take more than kLingerLimit bytes before cutting, and must cut before the
  // bound.
  EXPECT_LT(sent, giveUp);
  EXPECT_GT(sent, HTTPClient::kLingerLimit);
  EXPECT_EQ(get("/app.js").body, script_);
}

} // namespace
} // namespace velnor::web::testing
