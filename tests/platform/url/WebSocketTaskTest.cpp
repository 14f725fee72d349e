/*
 * Tests WebSocket tasks against a fake gateway over ws and wss. The dispatch clock is manual, so
 * timeouts and the one-second wait for TCP to end move only when a test advances it. A Recorder
 * turns every delegate call, receive result and pong into a line, and tests compare those lines in
 * order. Suites cover the gateway's close codes, how its transport ends after a close, gateways
 * that stop answering, refused upgrades, opening failures, timeouts and the size limit. startOver
 * gives each case of a looping test a fresh recorder and session.
 */
#include "platform/url/WebSocketTask.h"

#include "platform/dispatch/DispatchClock.h"
#include "platform/url/URLError.h"
#include "platform/url/WebSocketSession.h"
#include "tests/support/EventLog.h"
#include "tests/support/FakeGateway.h"
#include "tests/support/TestPKI.h"

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cerrno>
#include <csignal>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace platform {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using velnor::testing::FakeGateway;
using velnor::testing::TestPKI;

// Gives the error code as decimal text, or "none" when there is no error, matching lines such as
// "complete none" and "pong -1001".
std::string code(const std::optional<Error>& error) {
  return error ? std::to_string(error->code) : std::string("none");
}

/// Everything the session delivers, one line each, in the order the delegate queue ran it.
class Recorder final : public WebSocketSessionDelegate, public velnor::testing::EventLog {
public:
  // The open line leaves out the protocol argument. A close line carries the code and the reason
  // bytes as text, with "-" when there is no reason.
  void webSocketTaskDidOpen(const std::shared_ptr<WebSocketTask>&,
                            const std::optional<std::string>&) override {
    add("open");
  }
  void webSocketTaskDidClose(const std::shared_ptr<WebSocketTask>&, int closeCode,
                             const std::optional<std::vector<std::uint8_t>>& reason) override {
    add("close " + std::to_string(closeCode) + " " +
        (reason ? std::string(reason->begin(), reason->end()) : std::string("-")));
  }
  void taskDidComplete(const std::shared_ptr<WebSocketTask>&,
                       const std::optional<Error>& error) override {
    add("complete " + code(error));
  }
};

class WebSocketTaskTest : public ::testing::Test {
protected:
  void SetUp() override {
    TestPKI::shared(); // Before the first TLS use: the run's authority joins the trust store.
    // On manual time no timeout fires on its own; each test decides when time passes.
    DispatchClock::useManualTime();
  }
  void TearDown() override {
    // Invalidating the session closes any task still open. As
    // AnInvalidatedSessionDeliversNoMoreEvents shows, the gateway reads 1001 from it.
    session->invalidateAndCancel();
    DispatchClock::useRealTime();
  }

  /// A task for `url`, resumed; with `receiving`, a receive is asked for first, so that it waits
  /// even when the task fails at once.
  std::shared_ptr<WebSocketTask> start(const std::string& url, bool receiving = false) {
    auto parsed = URL::fromString(url);
    EXPECT_TRUE(parsed) << url;
    auto task = session->webSocketTask(URLRequest(*parsed));
    // The receive is asked for before resume, so its error is recorded even when the task fails
    // before the test could ask.
    if (receiving)
      receive(task);
    task->resume();
    return task;
  }

  /// A task opened on `gateway`'s connection number `index`.
  std::shared_ptr<WebSocketTask> open(FakeGateway& gateway, std::size_t index = 0) {
    // The path and query here are what the first test expects the gateway to have received.
    auto task = start("ws://127.0.0.1:" + std::to_string(gateway.port()) + "/ws?x=1");
    // Waiting for both the delegate's open and the gateway's view ensures that the gateway's sends
    // go to a connection both sides consider open.
    recorder->waitFor("open");
    gateway.waitForOpen(index);
    return task;
  }

  /// A new recorder and session, for the next case of a test that runs several.
  void startOver() {
    // The new recorder is made first, because the new session is built with the recorder member.
    // Assigning the session destroys the previous one.
    recorder = std::make_shared<Recorder>();
    session = std::make_unique<WebSocketSession>(URLSessionConfiguration::defaultConfiguration(),
                                                 recorder);
  }

  void receive(const std::shared_ptr<WebSocketTask>& task) {
    // The recorder is captured by value, so a callback that runs after startOver still writes to
    // the recorder it was asked with.
    task->receive([recorder = recorder](std::variant<WebSocketMessage, Error> result) {
      if (auto* error = std::get_if<Error>(&result))
        return recorder->add("receive error " + std::to_string(error->code));
      const auto& message = std::get<WebSocketMessage>(result);
      const bool text = message.kind == WebSocketMessage::Kind::text;
      // Data of up to 16 bytes appears in full, and anything longer by its size. The maximum-size
      // message shows as "message binary 1048576".
      recorder->add(
          std::string("message ") + (text ? "text " : "binary ") +
          (message.data.size() <= 16 ? message.data : std::to_string(message.data.size())));
    });
  }

  void ping(const std::shared_ptr<WebSocketTask>& task) {
    task->sendPing([recorder = recorder](const std::optional<Error>& error) {
      recorder->add("pong " + code(error));
    });
  }

  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  std::unique_ptr<WebSocketSession> session =
      std::make_unique<WebSocketSession>(URLSessionConfiguration::defaultConfiguration(), recorder);
};

TEST_F(WebSocketTaskTest, OpensWithTheRequestTargetAndReceivesMessagesOfEachKind) {
  FakeGateway gateway;
  auto task = open(gateway);
  EXPECT_EQ(gateway.target(0), "/ws?x=1");
  EXPECT_EQ(task->response()->statusCode, 101);

  gateway.send(0, "hello", true);
  gateway.send(0, std::string("\x00\x01", 2), false);
  gateway.send(0, std::string(WebSocketTask::maximumMessageSize, 'x'), false, 16);
  gateway.send(0, "", true);
  // Each receive takes one message, so four receives take the four messages in the order they were
  // sent.
  for (int i = 0; i < 4; ++i)
    receive(task);
  // The binary line is built with length 17 so that it keeps the NUL byte. A message exactly at
  // the maximum size is delivered, not refused.
  EXPECT_THAT(recorder->waitFor("message text "),
              ElementsAre("open", "message text hello", std::string("message binary \x00\x01", 17),
                          "message binary 1048576", "message text "));
}

struct PeerCloseCase {
  int code;
  std::string reason;
  std::string reported;
};

class WebSocketPeerCloseTest : public WebSocketTaskTest,
                               public ::testing::WithParamInterface<PeerCloseCase> {};

TEST_P(WebSocketPeerCloseTest, ClosedComesBeforeTheWaitingReceiveAndTheCompletion) {
  FakeGateway gateway;
  auto task = open(gateway);
  receive(task);
  gateway.close(0, GetParam().code, GetParam().reason);
  // The close line comes first, then the waiting receive fails with ENOTCONN, then the task
  // completes without an error.
  EXPECT_THAT(recorder->waitFor("complete none"),
              ElementsAre("open", GetParam().reported, "receive error " + std::to_string(ENOTCONN),
                          "complete none"));
  // A receive asked for after the task ended fails at once with the same ENOTCONN.
  receive(task); // Asked after the end: the same error.
  recorder->waitFor("receive error " + std::to_string(ENOTCONN));
  EXPECT_EQ(task->state(), WebSocketTask::State::completed);
}

// A case with code 0 is reported as close 1005 with no reason.
INSTANTIATE_TEST_SUITE_P(Codes, WebSocketPeerCloseTest,
                         ::testing::Values(PeerCloseCase{4001, "bye", "close 4001 bye"},
                                           PeerCloseCase{1000, "", "close 1000 -"},
                                           PeerCloseCase{1011, "restart", "close 1011 restart"},
                                           PeerCloseCase{0, "", "close 1005 -"}));

/// A gateway's close, whatever becomes of the transport after it: the task reports the close
/// frame's code and reason bytes as they came, then the end without an error.
struct GatewayEndingCase {
  bool secure;
  FakeGateway::Ending ending;
  int code;
  std::string reason;
};

// Names a case by scheme, ending and code. A suffix is added when the reason fails the check that
// follows.
std::string describe(const GatewayEndingCase& example) {
  static const std::map<FakeGateway::Ending, std::string> endings = {
      {FakeGateway::Ending::polite, "polite"},
      {FakeGateway::Ending::abrupt, "abrupt"},
      {FakeGateway::Ending::noCloseNotify, "noCloseNotify"},
      {FakeGateway::Ending::lingering, "lingering"}};
  const bool utf8 = std::ranges::all_of(example.reason, [](char c) { return c > 0; });
  return std::string(example.secure ? "wss" : "ws") + "_" + endings.at(example.ending) + "_" +
         std::to_string(example.code) + (utf8 ? "" : "_notUTF8");
}

// gtest calls PrintTo to show a parameter in failure messages.
void PrintTo(const GatewayEndingCase& example, std::ostream* out) {
  *out << describe(example);
}

// Two schemes times four endings times two codes times two reasons gives 32 cases. The second
// reason is not valid UTF-8 and must still come back byte for byte.
std::vector<GatewayEndingCase> gatewayEndingCases() {
  std::vector<GatewayEndingCase> cases;
  for (const bool secure : {false, true})
    for (const auto ending : {FakeGateway::Ending::polite, FakeGateway::Ending::abrupt,
                              FakeGateway::Ending::noCloseNotify, FakeGateway::Ending::lingering})
      for (const int code : {1000, 4001})
        for (const std::string reason : {"replaced", "\xC3\x28 \xFF"})
          cases.push_back({secure, ending, code, reason});
  return cases;
}

class WebSocketGatewayEndingTest : public WebSocketTaskTest,
                                   public ::testing::WithParamInterface<GatewayEndingCase> {};

TEST_P(WebSocketGatewayEndingTest, AGatewaysCloseIsAClose) {
  const auto& example = GetParam();
  std::optional<velnor::testing::ServerIdentity> identity;
  if (example.secure)
    identity = TestPKI::shared().trusted();
  FakeGateway gateway(identity);
  auto task = start(gateway.baseURL(example.secure ? "wss" : "ws", "127.0.0.1", "/ws"));
  recorder->waitFor("open");
  // The receive is asked for after open, so it is waiting when the gateway's close arrives.
  receive(task);
  gateway.closeAs(0, example.ending, example.code, example.reason);
  EXPECT_THAT(recorder->waitFor("complete none"),
              ElementsAre("open", "close " + std::to_string(example.code) + " " + example.reason,
                          "receive error " + std::to_string(ENOTCONN), "complete none"));
  // In the lingering ending the gateway waits for the client to end TCP. Advancing one second on
  // the dispatch clock lets the client do so.
  if (example.ending == FakeGateway::Ending::lingering) {
    // The gateway waits for the client to end TCP, which it does a second after the close.
    EXPECT_FALSE(gateway.hasEnded(0));
    DispatchClock::advance(1s);
  }
  // waitForEnd gives the client's close code as the gateway read it.
  const auto answer = gateway.waitForEnd(0);
  if (example.ending == FakeGateway::Ending::noCloseNotify) {
    EXPECT_EQ(answer, example.code); // The client answered with the gateway's code.
  }
  EXPECT_EQ(task->state(), WebSocketTask::State::completed);
}

INSTANTIATE_TEST_SUITE_P(Endings, WebSocketGatewayEndingTest,
                         ::testing::ValuesIn(gatewayEndingCases()),
                         [](const auto& info) { return describe(info.param); });

/// A gateway that stops answering as RFC 6455 asks and keeps TCP (and TLS) open: after a frame
/// the protocol forbids, which the client fails the connection on, or after the client's own
/// close. The failure (or the close) is reported without waiting for the gateway, once, and the
/// client ends TCP itself within a second on the dispatch clock.
struct StallingGatewayCase {
  bool secure;
  std::string name;
  /// What the gateway sends before it stops answering; none: the client closes with 1001.
  std::string frames;
  FakeGateway::Silence silence;
  /// The client's close code, as the gateway reads it.
  int clientsClose;
  /// What the task reports after "open".
  std::vector<std::string> reported;
  /// Reported before the clock moves; else when the bound on the close is reached.
  bool reportedAtOnce;
};

std::string describe(const StallingGatewayCase& example) {
  return std::string(example.secure ? "wss" : "ws") + "_" + example.name;
}

void PrintTo(const StallingGatewayCase& example, std::ostream* out) {
  *out << describe(example);
}

/// A server's binary frame (unmasked, not fragmented) announcing `size` bytes, with them.
std::string binaryFrame(std::size_t size) {
  // The first byte is the final bit with the binary opcode. 0x7F means unmasked with the
  // eight-byte length, used even for sizes a shorter form would hold. A size of 1048577 writes 00
  // 00 00 00 00 10 00 01.
  std::string frame{'\x82', '\x7F'};
  for (int shift = 56; shift >= 0; shift -= 8)
    frame += static_cast<char>((static_cast<std::uint64_t>(size) >> shift) & 0xFF);
  return frame + std::string(size, 'x');
}

std::vector<StallingGatewayCase> stallingGatewayCases() {
  using Silence = FakeGateway::Silence;
  // A failed connection shows as a receive error, then a completion, both with the same errno
  // value.
  const auto failed = [](int error) {
    return std::vector<std::string>{"receive error " + std::to_string(error),
                                    "complete " + std::to_string(error)};
  };
  // The client's own close with 1001 is reported as a close without reason; the receive and the
  // task then end as cancelled (-999).
  const std::vector<std::string> cancelled = {"close 1001 -", "receive error -999",
                                              "complete -999"};
  std::vector<StallingGatewayCase> cases;
  for (const bool secure : {false, true}) {
    // These ten kinds are built for each scheme, giving 20 cases. Only the unanswered client close
    // waits for the one-second bound before anything is reported.
    const std::vector<StallingGatewayCase> kinds = {
        {secure, "closeWithAOneBytePayload", "\x88\x01\x03", Silence::total, 1002, failed(EPROTO),
         true},
        {secure, "closeCode1005", "\x88\x02\x03\xED", Silence::total, 1002, failed(EPROTO), true},
        {secure, "closeCode1006", "\x88\x02\x03\xEE", Silence::total, 1002, failed(EPROTO), true},
        {secure, "closeCode1015", "\x88\x02\x03\xF7", Silence::total, 1002, failed(EPROTO), true},
        {secure, "closeCode999", "\x88\x02\x03\xE7", Silence::total, 1002, failed(EPROTO), true},
        // RFC 6455 §5.7's masked "Hello", which only a client may send.
        {secure, "maskedFrame", "\x81\x85\x37\xFA\x21\x3D\x7F\x9F\x4D\x51\x58", Silence::total,
         1002, failed(EPROTO), true},
        {secure, "textNotUTF8", "\x81\x02\xC3\x28", Silence::total, 1007, failed(EPROTO), true},
        {secure, "messageAboveTheMaximumSize", binaryFrame(WebSocketTask::maximumMessageSize + 1),
         Silence::total, 1009, failed(EMSGSIZE), true},
        {secure, "clientsCloseUnanswered", "", Silence::total, 1001, cancelled, false},
        {secure, "clientsCloseAnsweredTransportKept", "", Silence::closeOnly, 1001, cancelled,
         true},
    };
    cases.insert(cases.end(), kinds.begin(), kinds.end());
  }
  return cases;
}

class WebSocketStallingGatewayTest : public WebSocketTaskTest,
                                     public ::testing::WithParamInterface<StallingGatewayCase> {};

TEST_P(WebSocketStallingGatewayTest, ReportedAtOnceAndTCPEndedWithinASecond) {
  const auto& example = GetParam();
  std::optional<velnor::testing::ServerIdentity> identity;
  if (example.secure)
    identity = TestPKI::shared().trusted();
  FakeGateway gateway(identity);
  auto task = start(gateway.baseURL(example.secure ? "wss" : "ws", "127.0.0.1", "/ws"));
  recorder->waitFor("open");
  receive(task);
  // The gateway sends the case's frames, if any, and then stops answering in the way its silence
  // names.
  gateway.stopAnswering(0, example.silence, example.frames);
  // With no frames to send, the stall starts from the client's own close.
  if (example.frames.empty())
    task->cancel(1001);
  // The gateway reads the code the client closed with: 1002, 1007 or 1009 after a bad frame, or
  // 1001 after cancel.
  EXPECT_EQ(gateway.waitForClientsClose(0), example.clientsClose);

  std::vector<std::string> expected{"open"};
  expected.insert(expected.end(), example.reported.begin(), example.reported.end());
  if (example.reportedAtOnce) {
    EXPECT_THAT(recorder->waitFor(expected.back()), ElementsAreArray(expected));
  } else {
    // A sync on the delegate queue lets every delivery already queued run, so the check sees all
    // that has been reported so far.
    session->delegateQueue().sync([] {});
    EXPECT_THAT(recorder->lines(), ElementsAre("open")); // The close waits for its answer.
  }
  // The client waits for the gateway to end TCP first, as RFC 6455 asks, but not for long.
  EXPECT_FALSE(gateway.hasEnded(0));
  // One second on the dispatch clock is the bound after which the client ends TCP itself.
  DispatchClock::advance(1s);
  gateway.waitForEnd(0);
  EXPECT_THAT(recorder->waitFor(expected.back()), ElementsAreArray(expected));
  // A second sync after the end lets any repeated report run before the lines are compared.
  session->delegateQueue().sync([] {});
  EXPECT_THAT(recorder->lines(), ElementsAreArray(expected)); // Reported once.
  EXPECT_EQ(task->state(), WebSocketTask::State::completed);
}

INSTANTIATE_TEST_SUITE_P(Gateways, WebSocketStallingGatewayTest,
                         ::testing::ValuesIn(stallingGatewayCases()),
                         [](const auto& info) { return describe(info.param); });

TEST_F(WebSocketTaskTest, APingGetsItsPong) {
  FakeGateway gateway;
  auto task = open(gateway);
  ping(task);
  ping(task);
  // The count of 2 waits for the second pong line; the gateway counted both pings.
  EXPECT_THAT(recorder->waitFor("pong none", 2), ElementsAre("open", "pong none", "pong none"));
  EXPECT_EQ(gateway.pings(0), 2U);
}

TEST_F(WebSocketTaskTest, CancelSendsItsCloseCodeAndEndsAsCancelled) {
  FakeGateway gateway;
  auto task = open(gateway);
  receive(task);
  // Cancel sends a close with 1001, which the gateway reads. The waiting receive and the task then
  // end as cancelled, after the close line.
  task->cancel(1001);
  EXPECT_EQ(gateway.waitForEnd(0), 1001);
  EXPECT_THAT(recorder->waitFor("complete -999"),
              ElementsAre("open", "close 1001 -", "receive error -999", "complete -999"));
}

TEST_F(WebSocketTaskTest, CancelBeforeOpeningEndsAsCancelledWithoutAClose) {
  FakeGateway gateway;
  // The gateway accepts connections but never answers them, so the test can check that cancel
  // before resume opens none.
  gateway.answerWith(FakeGateway::Answer::acceptAndIgnore);
  auto task = session->webSocketTask(URLRequest(*URL::fromString(gateway.baseURL("ws"))));
  task->cancel(1001);
  task->resume();
  // Only the completion is reported: no open, no close, and the gateway saw no connection.
  EXPECT_THAT(recorder->waitFor("complete -999"), ElementsAre("complete -999"));
  EXPECT_EQ(gateway.connectionCount(), 0U);
}

class WebSocketRefusalTest : public WebSocketTaskTest, public ::testing::WithParamInterface<int> {};

TEST_P(WebSocketRefusalTest, ARefusedUpgradeKeepsItsResponseAndFailsAsABadResponse) {
  FakeGateway gateway;
  // The gateway answers the upgrade with the given status. The task fails as a bad server response
  // (-1011) but keeps that response.
  gateway.answerWith(FakeGateway::Answer::refuse, GetParam());
  auto task = start(gateway.baseURL("ws", "127.0.0.1", "/ws"), true);
  EXPECT_THAT(recorder->waitFor("complete -1011"),
              ElementsAre("receive error -1011", "complete -1011"));
  ASSERT_TRUE(task->response());
  EXPECT_EQ(task->response()->statusCode, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Statuses, WebSocketRefusalTest, ::testing::Values(400, 401, 403, 500));

TEST_F(WebSocketTaskTest, OpeningFailuresAreURLLoadingErrors) {
  // A bound socket that does not listen refuses every connection while it exists.
  boost::asio::io_context context;
  boost::asio::ip::tcp::socket bound(context);
  bound.open(boost::asio::ip::tcp::v4());
  // Binding to port 0 gives a free port, refused as long as the unlistening socket holds it.
  bound.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
  FakeGateway dropping;
  dropping.answerWith(FakeGateway::Answer::dropBeforeUpgrade);

  struct Case {
    std::string url;
    URLErrorCode expected;
  };
  // The cases are a connection refused, a connection dropped before the upgrade, an http scheme on
  // a WebSocket task, and a URL without a host.
  const std::vector<Case> cases = {
      {"ws://127.0.0.1:" + std::to_string(bound.local_endpoint().port()) + "/ws",
       URLErrorCode::cannotConnectToHost},
      {dropping.baseURL("ws", "127.0.0.1", "/ws"), URLErrorCode::networkConnectionLost},
      {dropping.baseURL("http", "127.0.0.1", "/ws"), URLErrorCode::unsupportedURL},
      {"ws:/ws", URLErrorCode::badURL},
  };
  for (const auto& example : cases) {
    SCOPED_TRACE(example.url);
    // A fresh recorder and session per case means each case's lines start empty.
    startOver();
    auto task = start(example.url, true);
    const auto expected = std::to_string(static_cast<int>(example.expected));
    EXPECT_THAT(recorder->waitFor("complete " + expected),
                ElementsAre("receive error " + expected, "complete " + expected));
  }
}

TEST_F(WebSocketTaskTest, ADroppedConnectionFailsWhatWaitsAndNeverRaisesSIGPIPE) {
  // The default disposition would end the process on a write to a broken socket.
  const auto previous = std::signal(SIGPIPE, SIG_DFL);
  FakeGateway gateway;
  // Five rounds share one gateway, and round n uses the gateway's connection number n.
  for (std::size_t round = 0; round < 5; ++round) {
    startOver();
    auto task = open(gateway, round);
    receive(task);
    gateway.drop(round);
    // Twenty pings after the drop make the task write on a broken socket several times.
    for (int i = 0; i < 20; ++i)
      ping(task);
    const auto lines = recorder->waitFor("complete -1005");
    // However many writes fail, the waiting receive fails exactly once per round.
    EXPECT_EQ(std::ranges::count(lines, "receive error -1005"), 1);
  }
  std::signal(SIGPIPE, previous);
}

TEST_F(WebSocketTaskTest, ASilentPeerTimesOutOnTheDispatchClock) {
  FakeGateway gateway;
  gateway.answerWith(FakeGateway::Answer::acceptAndIgnore);
  auto task = open(gateway);
  receive(task);
  ping(task);
  // Sixty seconds with no byte from the gateway time the task out (-1001). The receive fails
  // first, then the ping, then the task.
  DispatchClock::advance(60s);
  EXPECT_THAT(recorder->waitFor("complete -1001"),
              ElementsAre("open", "receive error -1001", "pong -1001", "complete -1001"));
}

TEST_F(WebSocketTaskTest, EveryByteFromThePeerPutsTheTimeOutBack) {
  FakeGateway gateway;
  auto task = open(gateway);
  receive(task);
  DispatchClock::advance(30s);
  ping(task);
  recorder->waitFor("pong none");
  // 60 s after the opening but 30 s after the pong: still open, as the gateway's own ping shows.
  DispatchClock::advance(30s);
  // The gateway's ping and the client's answer are bytes from the peer, so the timeout starts
  // again from here.
  gateway.roundTrip(0);
  // Sixty seconds with nothing more from the gateway then times the task out.
  DispatchClock::advance(60s);
  EXPECT_THAT(recorder->waitFor("complete -1001"),
              ElementsAre("open", "pong none", "receive error -1001", "complete -1001"));
}

class WebSocketMessageSizeTest : public WebSocketTaskTest,
                                 public ::testing::WithParamInterface<bool> {};

TEST_P(WebSocketMessageSizeTest, AMessageAboveTheMaximumSizeEndsTheSocketAsTooLong) {
  std::optional<velnor::testing::ServerIdentity> identity;
  if (GetParam())
    identity = TestPKI::shared().trusted();
  FakeGateway gateway(identity);
  auto task = start(gateway.baseURL(GetParam() ? "wss" : "ws", "127.0.0.1", "/ws"));
  recorder->waitFor("open");
  receive(task);
  // The message is one byte over the maximum, so it must be refused with EMSGSIZE.
  gateway.send(0, std::string(WebSocketTask::maximumMessageSize + 1, 'x'), false, 4);
  const auto tooLong = std::to_string(EMSGSIZE);
  EXPECT_THAT(recorder->waitFor("complete " + tooLong),
              ElementsAre("open", "receive error " + tooLong, "complete " + tooLong));
  EXPECT_EQ(gateway.waitForEnd(0), 1009); // The gateway answered the client's close.
}

INSTANTIATE_TEST_SUITE_P(Schemes, WebSocketMessageSizeTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "wss" : "ws"; });

TEST_F(WebSocketTaskTest, AnInvalidatedSessionDeliversNoMoreEvents) {
  FakeGateway gateway;
  auto task = open(gateway);
  receive(task);
  session->invalidateAndCancel();
  // Invalidation closes the open task with 1001.
  EXPECT_EQ(gateway.waitForEnd(0), 1001);
  recorder->waitFor("receive error -999"); // Completions still run.
  session->delegateQueue().sync([] {});
  // The receive's own completion still ran, but the delegate got no close and no complete line
  // after invalidation.
  EXPECT_THAT(recorder->lines(), ElementsAre("open", "receive error -999"));
}

TEST_F(WebSocketTaskTest, SecureSocketsOpenOnlyWithAVerifiedCertificateForTheHost) {
  struct Case {
    const velnor::testing::ServerIdentity* identity;
    std::string host;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {&TestPKI::shared().trusted(), "127.0.0.1", "open"},
      {&TestPKI::shared().trusted(), "localhost", "open"},
      {&TestPKI::shared().selfSigned(), "127.0.0.1", "complete -1200"},
      {&TestPKI::shared().otherHost(), "localhost", "complete -1200"},
  };
  for (const auto& example : cases) {
    SCOPED_TRACE(example.host + " " + example.expected);
    startOver();
    FakeGateway gateway(*example.identity);
    auto task = start(gateway.baseURL("wss", example.host, "/ws"));
    recorder->waitFor(example.expected);
    // On success a ping shows the socket works, and cancel then closes it with 1001 before the
    // next case.
    if (example.expected == "open") {
      ping(task);
      recorder->waitFor("pong none");
      task->cancel(1001);
      EXPECT_EQ(gateway.waitForEnd(0), 1001);
    }
  }
}

} // namespace
} // namespace platform
