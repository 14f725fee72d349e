/*
 * Tests how LocalWebServer's start(port, promise) and stop(promise) settle. PromiseProbe and
 * SettlementLog catch the settlements, and the log keeps their order. TCPListenerTesting can hold
 * a listener's start, make creation fail or report a listener state, and DispatchClock reaches the
 * startup deadline without waiting. The helpers check a rejection's code and message, whether the
 * root page is served, and whether a plain connect is refused.
 */
#include "platform/dispatch/DispatchClock.h"
#include "platform/network/TCPListenerTesting.h"
#include "tests/modules/web-server/WebServerTestSupport.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velnor::web::testing {
namespace {

using namespace std::chrono_literals;
using platform::DispatchClock;
using platform::ListenerState;
using platform::TCPListenerTesting;

// Messages that pending starts are rejected with: kStopped when the start is stopped, replaced or
// cancelled, and kTimedOut when the listener is not ready in time.
constexpr const char* kStopped = "本地 Web 服务已停止";
constexpr const char* kTimedOut = "本地 Web 服务启动超时";
const std::string kGetRoot = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

void expectRejected(const platform::PromiseSettlement& settlement, const std::string& code,
                    const std::string& message) {
  // The ASSERT returns from this helper only, so the calling test goes on after a settlement that
  // was not a rejection.
  auto rejected = rejection(settlement);
  ASSERT_TRUE(rejected.has_value());
  EXPECT_EQ(rejected->code, code);
  EXPECT_EQ(rejected->message, message);
}

bool servesRoot(std::uint16_t port) {
  return parseReply(roundTrip(port, kGetRoot)).statusLine == "HTTP/1.1 200 OK";
}

bool refusesConnections(std::uint16_t port) {
  int descriptor = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A failed connect means nothing listens on the port. The socket is closed either way.
  bool refused = ::connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0;
  ::close(descriptor);
  return refused;
}

using LocalWebServerTest = WebServerTest;

TEST_F(LocalWebServerTest, StartServesStopEnds) {
  auto port = startOnFreePort();
  EXPECT_TRUE(isRunning());
  EXPECT_TRUE(servesRoot(port));
  stop();
  EXPECT_FALSE(isRunning());
  EXPECT_TRUE(refusesConnections(port));
  stop(); // Stopping a stopped server resolves too.
}

TEST_F(LocalWebServerTest, PortOutsideTheRangeIsRejectedAndChangesNothing) {
  auto port = startOnFreePort();
  // Values below 1, above 65535 or far beyond 32 bits are rejected with ERR_WEB_PORT, and the
  // running server keeps serving.
  for (std::int64_t bad : {0LL, 65536LL, -1LL, 1LL << 40}) {
    PromiseProbe probe;
    server_->start(bad, probe.promise());
    expectRejected(probe.wait(), "ERR_WEB_PORT", "端口必须在 1 到 65535 之间");
  }
  EXPECT_TRUE(isRunning());
  EXPECT_TRUE(servesRoot(port));
}

TEST_F(LocalWebServerTest, StartsForTheSamePortSettleTogetherInCallOrder) {
  // With the listener held, both starts for the same port wait. Once it reports ready, both
  // resolve in call order.
  TCPListenerTesting::holdStart(true);
  auto port = freePort();
  SettlementLog log;
  server_->start(port, log.promise("first"));
  server_->start(port, log.promise("second"));
  sync();
  EXPECT_TRUE(log.entries().empty());
  TCPListenerTesting::report(TCPListenerTesting::lastStarted(), ListenerState::ready);
  sync();
  EXPECT_EQ(log.entries(), (std::vector<std::string>{"first:resolved", "second:resolved"}));
  EXPECT_TRUE(servesRoot(port));
}

TEST_F(LocalWebServerTest, StartOnTheRunningPortResolvesAtOnceAndKeepsConnections) {
  auto port = startOnFreePort();
  RawClient open(port);
  sync();
  // A start for the port already served resolves with {"port": port} at once, and a connection
  // opened before it still gets its reply.
  EXPECT_TRUE(isResolvedWith(start(port), platform::Dictionary{{"port", port}}));
  open.send(kGetRoot);
  EXPECT_EQ(parseReply(open.readToEnd()).statusLine, "HTTP/1.1 200 OK");
}

TEST_F(LocalWebServerTest, StartOnAnotherPortReplacesTheServer) {
  auto first = startOnFreePort();
  RawClient open(first);
  auto second = startOnFreePort();
  // Moving to another port ends the first server's open connections and stops it listening.
  EXPECT_EQ(open.readToEnd(), "");
  EXPECT_TRUE(refusesConnections(first));
  EXPECT_TRUE(servesRoot(second));
}

TEST_F(LocalWebServerTest, StartDuringAStartRejectsThePendingOne) {
  TCPListenerTesting::holdStart(true);
  SettlementLog log;
  server_->start(freePort(), log.promise("old"));
  sync(); // The held listener has started before the next one may start for real.
  TCPListenerTesting::holdStart(false);
  // The new start resolves because holding is off, and the old one is rejected with kStopped.
  EXPECT_TRUE(rejection(start(freePort())) == std::nullopt);
  EXPECT_EQ(log.entries(), (std::vector<std::string>{std::string("old:") + kStopped}));
}

TEST_F(LocalWebServerTest, MissingIndexStopsTheServerAndRejects) {
  auto port = startOnFreePort();
  // index.html is checked on each start. Without it the running server is stopped as well, and the
  // start is rejected with ERR_WEB_ASSETS.
  std::filesystem::remove(package_.web() / "index.html");
  expectRejected(start(freePort()), "ERR_WEB_ASSETS",
                 "Bundle 中缺少 web/index.html，请检查资源插件");
  EXPECT_FALSE(isRunning());
  EXPECT_TRUE(refusesConnections(port));
}

TEST_F(LocalWebServerTest, ListenerCreationErrorIsHandedOn) {
  // A creation error reaches the promise unchanged, as a platform::Error.
  platform::Error error{"NWErrorDomain", 22, "Invalid argument", {}};
  TCPListenerTesting::failCreation(error);
  PromiseProbe probe;
  server_->start(freePort(), probe.promise());
  auto settlement = probe.wait();
  ASSERT_TRUE(std::holds_alternative<platform::Error>(settlement));
  EXPECT_EQ(std::get<platform::Error>(settlement), error);
  EXPECT_FALSE(isRunning());
}

TEST_F(LocalWebServerTest, PortInUseRejectsWithTheSystemsReason) {
  int occupant = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Binding to port 0 lets the system choose a free port, which getsockname reads back. A start on
  // that port rejects with ERR_WEB_SERVER and strerror(EADDRINUSE).
  ASSERT_EQ(::bind(occupant, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(occupant, 1), 0);
  ASSERT_EQ(::getsockname(occupant, reinterpret_cast<sockaddr*>(&address), &length), 0);
  expectRejected(start(ntohs(address.sin_port)), "ERR_WEB_SERVER", std::strerror(EADDRINUSE));
  EXPECT_FALSE(isRunning());
  ::close(occupant);
}

TEST_F(LocalWebServerTest, StartupTimerStopsAListenerThatNeverBecomesReady) {
  TCPListenerTesting::holdStart(true);
  PromiseProbe probe;
  server_->start(freePort(), probe.promise());
  sync();
  // The deadline is 5 s after the start. At 4999 ms the promise is still open; at 5000 ms it
  // rejects with kTimedOut and the server is not running.
  DispatchClock::advance(4999ms);
  sync();
  EXPECT_FALSE(probe.isSettled());
  DispatchClock::advance(1ms);
  expectRejected(probe.wait(), "ERR_WEB_SERVER", kTimedOut);
  EXPECT_FALSE(isRunning());
}

TEST_F(LocalWebServerTest, TimerOfAReplacedListenerDoesNothing) {
  TCPListenerTesting::holdStart(true);
  SettlementLog log;
  server_->start(freePort(), log.promise("old"));
  sync();
  // The old start runs from 0 s and the new one from 3 s. At 5 s the old timer fires, yet only the
  // kStopped from its replacement is logged. The new start times out at 8 s, 5 s after its own
  // start.
  DispatchClock::advance(3s);
  server_->start(freePort(), log.promise("new"));
  sync();
  DispatchClock::advance(2s); // The old listener's deadline.
  sync();
  EXPECT_EQ(log.entries(), (std::vector<std::string>{std::string("old:") + kStopped}));
  DispatchClock::advance(3s);
  sync();
  EXPECT_EQ(log.entries(), (std::vector<std::string>{std::string("old:") + kStopped,
                                                     std::string("new:") + kTimedOut}));
}

TEST_F(LocalWebServerTest, ListenerReportsEndPendingStarts) {
  // A failed listener passes on the system's message for its error. A cancelled one rejects with
  // kStopped whatever error it carries.
  const std::pair<ListenerState, std::string> cases[] = {
      {ListenerState::failed, std::strerror(ENETDOWN)},
      {ListenerState::cancelled, kStopped},
  };
  for (const auto& [state, message] : cases) {
    TCPListenerTesting::holdStart(true);
    PromiseProbe probe;
    server_->start(freePort(), probe.promise());
    sync();
    TCPListenerTesting::report(TCPListenerTesting::lastStarted(), state,
                               platform::posixError(ENETDOWN));
    expectRejected(probe.wait(), "ERR_WEB_SERVER", message);
    EXPECT_FALSE(isRunning());
  }
}

TEST_F(LocalWebServerTest, StopDuringAStartRejectsItBeforeStopResolves) {
  TCPListenerTesting::holdStart(true);
  SettlementLog log;
  server_->start(freePort(), log.promise("start"));
  server_->stop(log.promise("stop"));
  sync();
  // The start's rejection must be logged before stop resolves.
  EXPECT_EQ(log.entries(),
            (std::vector<std::string>{std::string("start:") + kStopped, "stop:resolved"}));
}

TEST_F(LocalWebServerTest, ThirtyThirdConnectionIsCancelledUntilOneCloses) {
  auto port = startOnFreePort();
  std::vector<RawClient> open;
  // With 32 places taken, the 33rd connection gets nothing while the others stay open. Once one of
  // them is answered and closed, a new connection is served.
  for (int i = 0; i < 32; ++i)
    open.emplace_back(port);
  RawClient refused(port);
  EXPECT_EQ(refused.readToEnd(), "");
  for (const auto& client : open)
    EXPECT_FALSE(client.isClosedByPeer());
  // One of the 32 gets its reply and is closed before its client sees the end.
  open.front().send(kGetRoot);
  EXPECT_EQ(parseReply(open.front().readToEnd()).statusLine, "HTTP/1.1 200 OK");
  EXPECT_TRUE(servesRoot(port));
}

TEST_F(LocalWebServerTest, WaitingListenerRefusesConnectionsUntilRestarted) {
  auto port = startOnFreePort();
  // The waiting state marks the server as not running and leaves connections unanswered. A start
  // on the same port then resolves, and the server serves again.
  TCPListenerTesting::report(TCPListenerTesting::lastStarted(), ListenerState::waiting,
                             platform::posixError(ENETDOWN));
  EXPECT_FALSE(isRunning());
  EXPECT_EQ(roundTrip(port, kGetRoot), "");
  EXPECT_TRUE(isResolvedWith(start(port), platform::Dictionary{{"port", port}}));
  EXPECT_TRUE(isRunning());
  EXPECT_TRUE(servesRoot(port));
}

TEST_F(LocalWebServerTest, FailureOfARunningListenerClosesConnections) {
  auto port = startOnFreePort();
  RawClient open(port);
  // A failed running listener closes its open connections and the port.
  TCPListenerTesting::report(TCPListenerTesting::lastStarted(), ListenerState::failed,
                             platform::posixError(ENETDOWN));
  EXPECT_EQ(open.readToEnd(), "");
  EXPECT_FALSE(isRunning());
  EXPECT_TRUE(refusesConnections(port));
}

} // namespace
} // namespace velnor::web::testing
