#include "ombrix-sdk/OmbrixWebSocketConnection.h"

#include "platform/dispatch/DispatchClock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/url/URLError.h"
#include "tests/support/EventLog.h"
#include "tests/support/FakeGateway.h"
#include "tests/support/TestPKI.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <latch>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace ombrix {
namespace {

using namespace std::chrono_literals;
using platform::DispatchClock;
using ::testing::ElementsAre;
using velnor::testing::FakeGateway;
using velnor::testing::TestPKI;

/// The listener's reports, one line each, in the order the main queue delivered them; a report
/// made off the main queue is recorded as such.
class Recorder final : public OmbrixWebSocketConnection::Listener,
                       public velnor::testing::EventLog {
public:
  void wsDidOpen() override { add("open"); }
  void wsDidClose(int code, const std::optional<std::string>& reason) override {
    add("close " + std::to_string(code) + " " + reason.value_or("-"));
  }
  void wsDidFail(const platform::Error& error) override {
    add("fail " + error.domain + " " + std::to_string(error.code));
  }

private:
  void add(std::string line) {
    if (!platform::isMainThread())
      line += " (off the main queue)";
    EventLog::add(std::move(line));
  }
};

/// Waits until `condition` holds, for state that no event announces (a reconnect wait that ends
/// without a visible effect); throws after the hang guard.
template <typename Condition> void eventually(Condition&& condition) {
  const auto giveUp = std::chrono::steady_clock::now() + FakeGateway::hangGuard;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > giveUp)
      throw std::runtime_error("a condition never came true");
    std::this_thread::yield();
  }
}

/// Waits, in real time and for at most `limit`, until `condition` holds; tells whether it did.
template <typename Condition>
bool within(std::chrono::steady_clock::duration limit, Condition&& condition) {
  const auto giveUp = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > giveUp)
      return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

/// The descriptors this process has open.
std::size_t openDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++count;
  return count;
}

/// The TCP sockets this process has open to `port` on a peer (its client ends of connections to
/// a server on that port), from the descriptors and the kernel's IPv4 socket table.
std::size_t clientSocketsTo(std::uint16_t port) {
  std::set<std::string> inodes;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ignored;
    const auto target = std::filesystem::read_symlink(entry.path(), ignored).string();
    if (target.starts_with("socket:[") && target.ends_with("]"))
      inodes.insert(target.substr(8, target.size() - 9));
  }
  std::ifstream table("/proc/self/net/tcp");
  std::string line;
  std::getline(table, line); // The heading.
  std::size_t count = 0;
  while (std::getline(table, line)) {
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    const auto colon = remote.find(':');
    if (colon == std::string::npos)
      continue;
    if (std::stoul(remote.substr(colon + 1), nullptr, 16) == port && inodes.contains(inode))
      ++count;
  }
  return count;
}

class OmbrixWebSocketConnectionTest : public ::testing::Test {
protected:
  void SetUp() override {
    TestPKI::shared(); // Before the first TLS use: the run's authority joins the trust store.
    DispatchClock::useManualTime();
    mainLoop_ = std::thread([] { platform::MainLoop::run(); });
  }
  void TearDown() override {
    if (connection)
      connection->disconnect();
    connection.reset();
    platform::MainLoop::stop();
    mainLoop_.join();
    DispatchClock::useRealTime();
  }

  std::shared_ptr<OmbrixWebSocketConnection> make(const std::string& baseUrl) {
    auto made = OmbrixWebSocketConnection::create(baseUrl, "app-1", "key-1", "token-1");
    made->setListener(recorder);
    return made;
  }

  /// Connects to `gateway` and waits for the open report.
  void connectTo(FakeGateway& gateway) {
    connection = make(gateway.baseURL());
    connection->connect();
    recorder->waitFor("open");
  }

  OmbrixWebSocketConnection::StateSnapshot state() const { return connection->stateSnapshot(); }

  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  std::shared_ptr<OmbrixWebSocketConnection> connection;

private:
  std::thread mainLoop_;
};

// The URL.

TEST(OmbrixWebSocketConnectionURL, TakesSchemeHostAndPortFromTheBaseAndEncodesTheQuery) {
  struct Case {
    std::string base;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"https://push.example.com/api/v1", "wss://push.example.com/ws?appid=A&appkey=K&token=T"},
      {"HTTPS://push.example.com:8443/api/v1?x=1#top",
       "wss://push.example.com:8443/ws?appid=A&appkey=K&token=T"},
      {"hTtPs://user:secret@push.example.com/",
       "wss://push.example.com/ws?appid=A&appkey=K&token=T"},
      {"http://127.0.0.1:8080/api/v1", "ws://127.0.0.1:8080/ws?appid=A&appkey=K&token=T"},
      {"ws://push.example.com/x", "ws://push.example.com/ws?appid=A&appkey=K&token=T"},
      {"wss://push.example.com/x", "ws://push.example.com/ws?appid=A&appkey=K&token=T"},
      {"//push.example.com:9/x", "ws://push.example.com:9/ws?appid=A&appkey=K&token=T"},
      {"http://[::1]:9/x", "ws://[::1]:9/ws?appid=A&appkey=K&token=T"},
      {"http://exa mple.com/", std::nullopt},
      {"http://[bad/", std::nullopt},
  };
  for (const auto& example : cases) {
    SCOPED_TRACE(example.base);
    auto url = OmbrixWebSocketConnection::create(example.base, "A", "K", "T")->makeURL();
    ASSERT_EQ(url.has_value(), example.expected.has_value());
    if (url) {
      EXPECT_EQ(url->absoluteString(), *example.expected);
    }
  }
}

TEST(OmbrixWebSocketConnectionURL, PercentEncodesAllButUnreservedCharactersInTheValues) {
  auto url =
      OmbrixWebSocketConnection::create("https://h", "a b", "k+/&=?#%é", "t-._~9")->makeURL();
  ASSERT_TRUE(url);
  EXPECT_EQ(url->absoluteString(),
            "wss://h/ws?appid=a%20b&appkey=k%2B%2F%26%3D%3F%23%25%C3%A9&token=t-._~9");
}

// Opening, pings, messages.

TEST_F(OmbrixWebSocketConnectionTest, OpensWithTheCredentialsAndReportsOnTheMainQueue) {
  FakeGateway gateway;
  connectTo(gateway);
  EXPECT_EQ(gateway.target(0), "/ws?appid=app-1&appkey=key-1&token=token-1");
  EXPECT_THAT(recorder->lines(), ElementsAre("open"));
  EXPECT_TRUE(connection->isActive());
  const auto now = state();
  EXPECT_TRUE(now.hasTask);
  EXPECT_TRUE(now.pingTimerRunning);
  EXPECT_FALSE(now.reconnectPending);
}

TEST_F(OmbrixWebSocketConnectionTest, ConnectOnAnActiveConnectionDoesNothing) {
  FakeGateway gateway;
  connectTo(gateway);
  connection->connect();
  connection->reconnectIfNeeded();
  gateway.roundTrip(0);
  EXPECT_EQ(gateway.connectionCount(), 1U);
  EXPECT_FALSE(state().reconnectPending);
}

TEST_F(OmbrixWebSocketConnectionTest, PingsEveryThirtySecondsOnTheDispatchClock) {
  FakeGateway gateway;
  connectTo(gateway);
  for (std::size_t round = 1; round <= 4; ++round) {
    DispatchClock::advance(30s);
    gateway.waitForPings(0, round);
    // The client has read the pong before the clock moves on.
    gateway.roundTrip(0);
  }
  EXPECT_EQ(gateway.pings(0), 4U);
  EXPECT_THAT(recorder->lines(), ElementsAre("open"));
}

TEST_F(OmbrixWebSocketConnectionTest, MessagesFromTheGatewayChangeNothing) {
  FakeGateway gateway;
  connectTo(gateway);
  gateway.send(0, "hello", true);
  gateway.send(0, std::string("\x00\xff", 2), false);
  gateway.send(0, "", false);
  gateway.send(0, std::string(platform::WebSocketTask::maximumMessageSize, 'm'), true, 32);
  gateway.roundTrip(0);
  EXPECT_THAT(recorder->lines(), ElementsAre("open"));
  EXPECT_FALSE(gateway.hasEnded(0));
  const auto now = state();
  EXPECT_TRUE(now.hasTask);
  EXPECT_FALSE(now.reconnectPending);
}

// Closes.

struct CloseCase {
  int code;
  std::string reason;
  std::string reported;
  bool reconnects;
};

class OmbrixWebSocketCloseTest : public OmbrixWebSocketConnectionTest,
                                 public ::testing::WithParamInterface<CloseCase> {};

TEST_P(OmbrixWebSocketCloseTest, ReportsTheCloseAndReconnectsUnlessTheCodeForbidsIt) {
  const auto& example = GetParam();
  FakeGateway gateway;
  connectTo(gateway);
  gateway.close(0, example.code, example.reason);
  recorder->waitFor(example.reported);
  const auto after = state();
  EXPECT_TRUE(after.active);
  EXPECT_FALSE(after.hasTask);
  EXPECT_FALSE(after.pingTimerRunning);
  EXPECT_EQ(after.reconnectPending, example.reconnects);
  if (!example.reconnects) {
    // Stalled: connect does nothing; only reconnectIfNeeded starts again, after 1 s.
    connection->connect();
    EXPECT_FALSE(state().reconnectPending);
    connection->reconnectIfNeeded();
    EXPECT_TRUE(state().reconnectPending);
  }
  DispatchClock::advance(1s);
  gateway.waitForOpen(1);
  EXPECT_THAT(recorder->waitFor("open", 2), ElementsAre("open", example.reported, "open"));
  EXPECT_EQ(state().reconnectDelay, 2.0);
}

INSTANTIATE_TEST_SUITE_P(Codes, OmbrixWebSocketCloseTest,
                         ::testing::Values(CloseCase{1000, "done", "close 1000 done", false},
                                           CloseCase{1001, "", "close 1001 -", false},
                                           CloseCase{4001, "unknown token",
                                                     "close 4001 unknown token", false},
                                           CloseCase{1011, "restart", "close 1011 restart", true},
                                           CloseCase{4000, "", "close 4000 -", true},
                                           CloseCase{0, "", "close 1005 -", true}));

TEST_F(OmbrixWebSocketConnectionTest, AFinalCloseStopsReconnectingHoweverTheGatewayEndsTheSocket) {
  struct Case {
    FakeGateway::Ending ending;
    int code;
    std::string reason;
    std::string reported;
  };
  const std::vector<Case> cases = {
      {FakeGateway::Ending::abrupt, 4001, "replaced", "close 4001 replaced"},
      {FakeGateway::Ending::noCloseNotify, 4001, "replaced", "close 4001 replaced"},
      {FakeGateway::Ending::lingering, 4001, "replaced", "close 4001 replaced"},
      {FakeGateway::Ending::polite, 1000, "\xFF\xFE", "close 1000 -"},
  };
  for (const auto& example : cases) {
    SCOPED_TRACE(example.reported + " " + std::to_string(static_cast<int>(example.ending)));
    recorder = std::make_shared<Recorder>();
    FakeGateway gateway(TestPKI::shared().trusted());
    connection = make(gateway.baseURL("https"));
    connection->connect();
    recorder->waitFor("open");
    gateway.closeAs(0, example.ending, example.code, example.reason);
    recorder->waitFor(example.reported);
    const auto after = state();
    EXPECT_TRUE(after.active);
    EXPECT_FALSE(after.hasTask);
    EXPECT_FALSE(after.reconnectPending);
    DispatchClock::advance(1s); // Ends a lingering transport.
    gateway.waitForEnd(0);
    DispatchClock::advance(15s); // Past any reconnect wait.
    EXPECT_FALSE(state().reconnectPending);
    connection->disconnect();
    EXPECT_THAT(recorder->lines(), ElementsAre("open", example.reported));
    EXPECT_EQ(gateway.connectionCount(), 1U);
  }
}

// Failures.

TEST_F(OmbrixWebSocketConnectionTest, ARefusedUpgradeIsReportedOnceAndNotRetried) {
  FakeGateway gateway;
  gateway.answerWith(FakeGateway::Answer::refuse, 401);
  connection = make(gateway.baseURL());
  connection->connect();
  recorder->waitFor("fail NSURLErrorDomain -1011");
  auto now = state();
  EXPECT_TRUE(now.active);
  EXPECT_FALSE(now.hasTask);
  EXPECT_FALSE(now.reconnectPending);
  EXPECT_FALSE(now.pingTimerRunning);

  // Only the owner starts it again. The reports of each attempt come before the next attempt's,
  // so a second report of the first attempt would show before the last open.
  connection->reconnectIfNeeded();
  DispatchClock::advance(1s);
  recorder->waitFor("fail NSURLErrorDomain -1011", 2);
  gateway.answerWith(FakeGateway::Answer::accept);
  connection->reconnectIfNeeded();
  DispatchClock::advance(1s);
  EXPECT_THAT(recorder->waitFor("open"),
              ElementsAre("fail NSURLErrorDomain -1011", "fail NSURLErrorDomain -1011", "open"));
}

TEST_F(OmbrixWebSocketConnectionTest, ADroppedConnectionIsReportedOnceAndReconnectedOnce) {
  FakeGateway gateway;
  connectTo(gateway);
  gateway.drop(0);
  recorder->waitFor("fail NSURLErrorDomain -1005");
  const auto after = state();
  EXPECT_TRUE(after.reconnectPending);
  EXPECT_EQ(after.reconnectDelay, 2.0); // One reconnect armed: the delay doubled once.
  DispatchClock::advance(1s);
  gateway.waitForOpen(1);
  EXPECT_THAT(recorder->waitFor("open", 2),
              ElementsAre("open", "fail NSURLErrorDomain -1005", "open"));
  EXPECT_EQ(gateway.connectionCount(), 2U);
}

TEST_F(OmbrixWebSocketConnectionTest, AGatewayThatBreaksTheProtocolIsAFailureAtOnceAndReconnected) {
  // Frames RFC 6455 forbids, after which the gateway answers nothing and keeps TCP (and TLS) open:
  // the platform fails the connection at once, and ends TCP itself within a second.
  const std::string failure = "fail NSPOSIXErrorDomain " + std::to_string(EPROTO);
  struct Case {
    bool secure;
    std::string frames;
    int clientsClose;
  };
  const std::vector<Case> cases = {
      {false, "\x88\x01\x03", 1002},     // a close frame with a 1-byte payload
      {true, "\x88\x02\x03\xED", 1002},  // close code 1005 on the wire
      {false, "\x81\x02\xC3\x28", 1007}, // a text frame that is not UTF-8
      {true, "\x81\x02\xC3\x28", 1007},
  };
  for (const auto& example : cases) {
    SCOPED_TRACE(std::string(example.secure ? "wss " : "ws ") +
                 std::to_string(example.clientsClose));
    recorder = std::make_shared<Recorder>();
    std::optional<velnor::testing::ServerIdentity> identity;
    if (example.secure)
      identity = TestPKI::shared().trusted();
    FakeGateway gateway(identity);
    connection = make(gateway.baseURL(example.secure ? "https" : "http"));
    connection->connect();
    recorder->waitFor("open");
    gateway.stopAnswering(0, FakeGateway::Silence::total, example.frames);
    // Reported without the clock moving: not after the time-out.
    recorder->waitFor(failure);
    const auto after = state();
    EXPECT_TRUE(after.active);
    EXPECT_FALSE(after.hasTask);
    EXPECT_FALSE(after.pingTimerRunning);
    EXPECT_TRUE(after.reconnectPending);
    EXPECT_EQ(gateway.waitForClientsClose(0), example.clientsClose);
    EXPECT_FALSE(gateway.hasEnded(0));
    // The back-off's first wait, and the bound on the failed socket's end.
    DispatchClock::advance(1s);
    gateway.waitForEnd(0);
    gateway.waitForOpen(1);
    EXPECT_THAT(recorder->waitFor("open", 2), ElementsAre("open", failure, "open"));
    EXPECT_EQ(state().reconnectDelay, 2.0);
    connection->disconnect();
    EXPECT_EQ(gateway.waitForEnd(1), 1001);
    connection.reset();
  }
}

TEST_F(OmbrixWebSocketConnectionTest, AGatewayThatStopsAnsweringTimesOutAndIsReconnected) {
  FakeGateway gateway;
  gateway.answerWith(FakeGateway::Answer::acceptAndIgnore);
  connectTo(gateway);
  DispatchClock::advance(30s); // A ping goes out and no pong comes back.
  DispatchClock::advance(30s);
  recorder->waitFor("fail NSURLErrorDomain -1001");
  gateway.answerWith(FakeGateway::Answer::accept);
  DispatchClock::advance(1s);
  EXPECT_THAT(recorder->waitFor("open", 2),
              ElementsAre("open", "fail NSURLErrorDomain -1001", "open"));
}

TEST_F(OmbrixWebSocketConnectionTest, BackOffDoublesUpToFifteenSeconds) {
  FakeGateway gateway;
  gateway.answerWith(FakeGateway::Answer::dropBeforeUpgrade);
  connection = make(gateway.baseURL());
  connection->connect();
  const std::string failure = "fail NSURLErrorDomain -1005";
  recorder->waitFor(failure);
  struct Step {
    std::chrono::seconds wait;
    double next;
  };
  const std::vector<Step> steps = {{1s, 4}, {2s, 8}, {4s, 15}, {8s, 15}, {15s, 15}, {15s, 15}};
  EXPECT_EQ(state().reconnectDelay, 2.0);
  std::ptrdiff_t failures = 1;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.wait.count());
    DispatchClock::advance(step.wait - 1ms);
    EXPECT_TRUE(state().reconnectPending); // Not yet.
    DispatchClock::advance(1ms);
    recorder->waitFor(failure, ++failures);
    EXPECT_EQ(state().reconnectDelay, step.next);
  }
  EXPECT_EQ(gateway.connectionCount(), 7U);
}

TEST_F(OmbrixWebSocketConnectionTest, BackOffRestartsOnlyAfterACloseOfASocketOpenThirtySeconds) {
  FakeGateway gateway;
  connectTo(gateway);
  std::size_t index = 0;
  std::ptrdiff_t opens = 1;
  // Closes after `openFor`, then checks the delay of the reconnect after the next one.
  auto closeAfter = [&](std::chrono::seconds openFor, bool dropped, double expectedNext,
                        std::chrono::seconds expectedWait) {
    DispatchClock::advance(openFor);
    if (openFor >= 30s)
      gateway.roundTrip(index);
    if (dropped) {
      gateway.drop(index);
      recorder->waitFor("fail NSURLErrorDomain -1005");
    } else {
      gateway.close(index, 1011);
      recorder->waitFor("close 1011 -", static_cast<std::ptrdiff_t>(index) + 1);
    }
    EXPECT_EQ(state().reconnectDelay, expectedNext);
    DispatchClock::advance(expectedWait - 1ms);
    EXPECT_TRUE(state().reconnectPending);
    DispatchClock::advance(1ms);
    gateway.waitForOpen(++index);
    recorder->waitFor("open", ++opens);
  };
  closeAfter(0s, false, 2, 1s);
  closeAfter(0s, false, 4, 2s);
  closeAfter(30s, false, 2, 1s); // Open 30 s: back to 1 s.
  closeAfter(29s, false, 4, 2s); // Open 29 s: the doubling goes on.
  closeAfter(30s, true, 8, 4s);  // A failure is no close: no restart, however long it was open.
}

// Disconnecting.

TEST_F(OmbrixWebSocketConnectionTest, DisconnectClosesWith1001AndReportsNothingMore) {
  FakeGateway gateway;
  connectTo(gateway);
  connection->disconnect();
  EXPECT_EQ(gateway.waitForEnd(0), 1001);
  const auto after = state();
  EXPECT_FALSE(after.active);
  EXPECT_FALSE(after.hasTask);
  EXPECT_FALSE(after.pingTimerRunning);
  DispatchClock::advance(1h);
  EXPECT_EQ(gateway.pings(0), 0U);
  // A new connect opens a new socket; the old one's end never reached the listener.
  connection->connect();
  gateway.waitForOpen(1);
  EXPECT_THAT(recorder->waitFor("open", 2), ElementsAre("open", "open"));
}

TEST_F(OmbrixWebSocketConnectionTest, DisconnectsFromAGatewayThatNeverAnswersLetGoOfTheirSockets) {
  // A gateway that stops answering once the socket is open, so it never answers the close of a
  // disconnect (as at each will-resign-active) and keeps TCP open: each socket still ends within a
  // second on the dispatch clock, and its descriptor is released.
  FakeGateway gateway;
  std::size_t index = 0;
  auto cycle = [&] {
    recorder = std::make_shared<Recorder>();
    connection = make(gateway.baseURL());
    connection->connect();
    recorder->waitFor("open");
    gateway.stopAnswering(index, FakeGateway::Silence::total);
    connection->disconnect();
    connection.reset();
    // Sent: the bound on the socket's end runs from here on.
    EXPECT_EQ(gateway.waitForClientsClose(index++), 1001);
  };
  // A first round makes whatever the process keeps once made (the resolver's thread, say).
  cycle();
  DispatchClock::advance(1s);
  gateway.waitForEnd(0);
  ASSERT_TRUE(within(10s, [&] { return clientSocketsTo(gateway.port()) == 0; }));
  const auto before = openDescriptors();

  constexpr std::size_t rounds = 25;
  for (std::size_t round = 0; round < rounds; ++round)
    cycle();
  EXPECT_EQ(clientSocketsTo(gateway.port()), rounds); // They wait for the gateway first.
  for (std::size_t round = 1; round <= rounds; ++round)
    EXPECT_FALSE(gateway.hasEnded(round));
  // A second of the dispatch clock, not the minute of the time-out: the sockets go at once.
  DispatchClock::advance(1s);
  for (std::size_t round = 1; round <= rounds; ++round)
    gateway.waitForEnd(round); // The gateway saw the client end TCP, and closed its own end.
  EXPECT_TRUE(within(10s, [&] { return clientSocketsTo(gateway.port()) == 0; }))
      << clientSocketsTo(gateway.port()) << " client sockets still open";
  EXPECT_TRUE(within(10s, [&] { return openDescriptors() <= before; }))
      << openDescriptors() << " descriptors open, " << before << " before";
  EXPECT_EQ(gateway.connectionCount(), rounds + 1);
  EXPECT_THAT(recorder->lines(), ElementsAre("open")); // A disconnect reports nothing.
}

TEST_F(OmbrixWebSocketConnectionTest, AnArmedReconnectDoesNothingAfterDisconnect) {
  FakeGateway gateway;
  connectTo(gateway);
  gateway.drop(0);
  recorder->waitFor("fail NSURLErrorDomain -1005");
  ASSERT_TRUE(state().reconnectPending);
  connection->disconnect();
  DispatchClock::advance(1s);
  eventually([&] { return !state().reconnectPending; });
  EXPECT_FALSE(state().active);
  EXPECT_EQ(gateway.connectionCount(), 1U);
  EXPECT_THAT(recorder->lines(), ElementsAre("open", "fail NSURLErrorDomain -1005"));
}

TEST_F(OmbrixWebSocketConnectionTest, DisconnectAndConnectFromTwoThreadsEndConsistent) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    FakeGateway gateway;
    recorder = std::make_shared<Recorder>();
    connectTo(gateway);
    std::latch start(2);
    std::thread disconnecting([&] {
      start.arrive_and_wait();
      connection->disconnect();
    });
    std::thread connecting([&] {
      start.arrive_and_wait();
      connection->connect();
    });
    disconnecting.join();
    connecting.join();
    EXPECT_EQ(gateway.waitForEnd(0), 1001);
    // Either the disconnect came last (nothing open) or the connect did (one new socket); never
    // an active connection without a socket, nor an inactive one with a socket.
    if (connection->isActive()) {
      gateway.waitForOpenCount(1);
      EXPECT_TRUE(state().hasTask);
      EXPECT_TRUE(state().pingTimerRunning);
    } else {
      gateway.waitForOpenCount(0);
      EXPECT_FALSE(state().hasTask);
      EXPECT_FALSE(state().pingTimerRunning);
    }
    connection->disconnect();
    gateway.waitForOpenCount(0);
    connection.reset();
  }
}

// Edges.

TEST_F(OmbrixWebSocketConnectionTest, EventsOfATaskThatIsNotCurrentChangeNothing) {
  FakeGateway gateway;
  connectTo(gateway);
  // A task the connection does not hold, as a socket cancelled by a disconnect would be.
  platform::WebSocketSession otherSession(
      platform::URLSessionConfiguration::defaultConfiguration());
  auto other =
      otherSession.webSocketTask(platform::URLRequest(*platform::URL::fromString("ws://h/ws")));
  connection->webSocketTaskDidOpen(other, std::nullopt);
  connection->webSocketTaskDidClose(other, 1011, std::nullopt);
  connection->taskDidComplete(other, platform::urlError(platform::URLErrorCode::timedOut));
  platform::DispatchQueue::main().sync([] {}); // Whatever they posted has been delivered.
  EXPECT_THAT(recorder->lines(), ElementsAre("open"));
  const auto now = state();
  EXPECT_TRUE(now.hasTask);
  EXPECT_TRUE(now.pingTimerRunning);
  EXPECT_FALSE(now.reconnectPending);
}

TEST_F(OmbrixWebSocketConnectionTest, AGoneListenerHearsNothingAndTheConnectionCarriesOn) {
  FakeGateway gateway;
  connectTo(gateway);
  recorder.reset();
  gateway.close(0, 1011);
  eventually([&] { return state().reconnectPending; }); // No report announces it any more.
  DispatchClock::advance(1s);
  gateway.waitForOpen(1);
}

TEST_F(OmbrixWebSocketConnectionTest, ABaseThatDoesNotParseStallsWithoutAReport) {
  connection = make("http://exa mple.com/");
  connection->connect();
  const auto now = state();
  EXPECT_TRUE(now.active);
  EXPECT_FALSE(now.hasTask);
  EXPECT_FALSE(now.reconnectPending);
  EXPECT_FALSE(now.pingTimerRunning);
}

TEST_F(OmbrixWebSocketConnectionTest, AnHTTPSBaseOpensAVerifiedSecureSocket) {
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    recorder = std::make_shared<Recorder>();
    FakeGateway gateway(TestPKI::shared().trusted());
    connection = make(gateway.baseURL("HTTPS", host));
    connection->connect();
    recorder->waitFor("open");
    DispatchClock::advance(30s);
    gateway.waitForPings(0, 1);
    connection->disconnect();
    EXPECT_EQ(gateway.waitForEnd(0), 1001);
  }
}

} // namespace
} // namespace ombrix
