/*
 * Tests the URL session's data tasks against a fake push service over plain TCP and TLS. It covers
 * reply framings, transport failures and the URL error codes they become, certificate trust,
 * refused header fields, timeouts on the dispatch clock, cancellation and work-in-flight
 * accounting. It also covers reuse of kept connections and when a request lost on one is sent
 * again. The helpers start a task whose completion fulfils a promise on the delegate queue, and
 * each wait is bounded so that a stuck task fails instead of blocking. After each test the fixture
 * restores real time and clears the session's testing hooks.
 */
#include "platform/url/URLSession.h"

#include "platform/dispatch/DispatchClock.h"
#include "platform/dispatch/WorkInFlight.h"
#include "platform/url/URLSessionTesting.h"
#include "tests/support/FakePushService.h"
#include "tests/support/TestPKI.h"

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <vector>

namespace platform {
namespace {

using velnor::testing::FakePushService;
using velnor::testing::Reply;
using velnor::testing::TestPKI;
using Transport = FakePushService::Transport;
using namespace std::chrono_literals;

// Bound on every wait in this file, so that a task that never completes fails after a minute
// instead of hanging the run.
constexpr auto kHangGuard = 60s;

// Holds the three values a completion delivers. body() and errorCode() give "" and 0 when a value
// is absent, which keeps each expectation on one line.
struct Outcome {
  std::optional<Data> data;
  std::optional<HTTPURLResponse> response;
  std::optional<Error> error;

  std::string body() const {
    return data ? std::string(data->bytes.begin(), data->bytes.end()) : "";
  }
  std::int64_t errorCode() const { return error ? error->code : 0; }
};

/// A task whose outcome a test can wait for.
struct Started {
  std::shared_ptr<URLSessionDataTask> task;
  std::future<Outcome> outcome;

  // Waiting with a limit before get() matters, since get() alone would block forever on a task
  // that never completes.
  Outcome await() {
    if (outcome.wait_for(kHangGuard) != std::future_status::ready)
      throw std::runtime_error("the data task never completed");
    return outcome.get();
  }
};

Started start(URLSession& session, URLRequest request, bool resume = true) {
  // The promise is held by shared_ptr because std::promise is move-only, and the lambda that
  // captures it stays copyable this way.
  auto promise = std::make_shared<std::promise<Outcome>>();
  Started started;
  started.outcome = promise->get_future();
  started.task = session.dataTask(
      std::move(request), [promise, &session](auto data, auto response, auto error) {
        // Every completion is expected to run on the session's delegate queue.
        EXPECT_TRUE(session.delegateQueue().isCurrent());
        promise->set_value(Outcome{std::move(data), std::move(response), std::move(error)});
      });
  // With resume false the task stays suspended, which the cancel test uses to cancel before start.
  if (resume)
    started.task->resume();
  return started;
}

// Builds a JSON POST. The default body is the 7 bytes the framing test expects as Content-Length.
URLRequest post(const std::string& url, const std::string& body = "{\"a\":1}") {
  URLRequest request(*URL::fromString(url));
  request.httpMethod = "POST";
  request.setValue("application/json", "Content-Type");
  request.httpBody = Data{std::vector<std::uint8_t>(body.begin(), body.end())};
  return request;
}

Outcome fetch(URLSession& session, URLRequest request) {
  return start(session, std::move(request)).await();
}

class URLSessionTest : public ::testing::Test {
protected:
  // The shared PKI is built once, before any test opens a TLS connection.
  static void SetUpTestSuite() { TestPKI::shared(); }
  // Undoes the manual clock and any hook a test installed, so that the next test starts on real
  // time with no hooks.
  void TearDown() override {
    DispatchClock::useRealTime();
    URLSessionTesting::reset();
  }

  URLSession session_;
};

// Replies in every framing, over both transports.
struct FramingCase {
  const char* name;
  Transport transport;
  Reply::Framing framing;
  std::string body;
};

class URLSessionFramingTest : public URLSessionTest,
                              public ::testing::WithParamInterface<FramingCase> {};

// Runs once per framing and transport. It checks the status, a header looked up by its lowercase
// name, and the whole body. It then checks what the service received: the target with its query,
// the computed Content-Length and a Host that carries the port.
TEST_P(URLSessionFramingTest, ReadsTheWholeReply) {
  FakePushService service(GetParam().transport);
  Reply reply = Reply::json(201, GetParam().body);
  reply.framing = GetParam().framing;
  reply.headers.emplace_back("X-Trace", "t1");
  service.enqueue(reply);

  const auto outcome = fetch(session_, post(service.origin() + "/api/v1/apps/7/devices?x=1"));
  ASSERT_FALSE(outcome.error) << outcome.error->description();
  ASSERT_TRUE(outcome.response);
  EXPECT_EQ(outcome.response->statusCode, 201);
  EXPECT_EQ(outcome.response->value("x-trace"), "t1");
  EXPECT_EQ(outcome.body(), GetParam().body);

  const auto request = service.requests().at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/api/v1/apps/7/devices?x=1");
  EXPECT_EQ(request.body, "{\"a\":1}");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.header("Content-Length"), "7");
  EXPECT_EQ(request.header("Host"), "127.0.0.1:" + std::to_string(service.port()));
}

// 200000 bytes is more than a TLS record holds (16 KiB), so the TLS cases receive the body across
// many records.
const std::string kLongBody(200000, 'x');

INSTANTIATE_TEST_SUITE_P(
    Framings, URLSessionFramingTest,
    ::testing::Values(
        FramingCase{"PlainLength", Transport::plain, Reply::Framing::contentLength, "{\"ok\":1}"},
        FramingCase{"PlainChunked", Transport::plain, Reply::Framing::chunked, "{\"ok\":2}"},
        FramingCase{"PlainUntilClose", Transport::plain, Reply::Framing::untilClose, "{\"ok\":3}"},
        FramingCase{"PlainEmpty", Transport::plain, Reply::Framing::contentLength, ""},
        FramingCase{"TLSLength", Transport::tls, Reply::Framing::contentLength, kLongBody},
        FramingCase{"TLSChunked", Transport::tls, Reply::Framing::chunked, kLongBody},
        FramingCase{"TLSUntilClose", Transport::tls, Reply::Framing::untilClose, kLongBody}),
    [](const auto& info) { return std::string(info.param.name); });

// Transport failures become URL-loading errors.
struct FailureCase {
  const char* name;
  Reply reply;
  URLErrorCode expected;
};

// Sends the bytes as they are and then closes, so the session gets no more input after a reply
// that is not well-formed HTTP.
Reply raw(std::string bytes) {
  Reply reply;
  reply.raw = std::move(bytes);
  reply.close = true;
  return reply;
}

class URLSessionFailureTest : public URLSessionTest,
                              public ::testing::WithParamInterface<FailureCase> {};

// Each case runs on both transports. The 64-byte limit is one byte below the 65-byte body of
// BodyOverTheLimit. A failed task delivers neither a response nor data.
TEST_P(URLSessionFailureTest, EndsWithTheURLLoadingError) {
  for (auto transport : {Transport::plain, Transport::tls}) {
    FakePushService service(transport);
    service.enqueue(GetParam().reply);
    URLSessionConfiguration configuration;
    configuration.maximumResponseBodySize = 64;
    URLSession session(configuration);
    const auto outcome = fetch(session, post(service.origin() + "/x"));
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->domain, kURLErrorDomain);
    EXPECT_EQ(outcome.errorCode(), static_cast<int>(GetParam().expected))
        << outcome.error->description();
    EXPECT_FALSE(outcome.response);
    EXPECT_FALSE(outcome.data);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Failures, URLSessionFailureTest,
    ::testing::Values(
        FailureCase{"Reset", Reply::doing(Reply::Action::reset),
                    URLErrorCode::networkConnectionLost},
        FailureCase{"ClosedWithoutReply", Reply::doing(Reply::Action::closeWithoutReply),
                    URLErrorCode::networkConnectionLost},
        FailureCase{"TruncatedBody",
                    [] {
                      // The service cuts the body short, and the session reports that as a lost
                      // connection, not as a bad response.
                      Reply reply = Reply::json(200, "{\"code\":0}");
                      reply.action = Reply::Action::truncateBody;
                      return reply;
                    }(),
                    URLErrorCode::networkConnectionLost},
        FailureCase{"NotHTTP", raw("SSH-2.0-OpenSSH\r\n\r\n"), URLErrorCode::badServerResponse},
        FailureCase{"BadStatusLine", raw("HTTP/1.1 2x0 OK\r\nContent-Length: 0\r\n\r\n"),
                    URLErrorCode::badServerResponse},
        FailureCase{"BadChunk",
                    raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n"),
                    URLErrorCode::badServerResponse},
        FailureCase{"BodyOverTheLimit", Reply::json(200, std::string(65, 'x')),
                    URLErrorCode::dataLengthExceedsMaximum}),
    [](const auto& info) { return std::string(info.param.name); });

// A self-signed certificate and one issued for another host both fail in the handshake. No request
// is ever read by the service.
TEST_F(URLSessionTest, RefusesServersItCannotTrust) {
  const auto& pki = TestPKI::shared();
  for (const auto* identity : {&pki.selfSigned(), &pki.otherHost()}) {
    FakePushService service(*identity);
    const auto outcome = fetch(session_, post(service.origin() + "/x"));
    EXPECT_EQ(outcome.errorCode(), static_cast<int>(URLErrorCode::secureConnectionFailed));
    EXPECT_TRUE(service.requests().empty());
  }
  // The same authority's certificate for the host asked for is trusted.
  FakePushService trusted(pki.trusted());
  EXPECT_FALSE(fetch(session_, post(trusted.origin() + "/x")).error);
}

TEST_F(URLSessionTest, RejectsURLsItCannotLoad) {
  struct Case {
    const char* url;
    URLErrorCode expected;
  };
  // The ftp URL parses but uses a scheme the session does not load. The relative path has no
  // scheme, and the third URL has an empty host.
  for (const auto& [url, expected] : {Case{"ftp://127.0.0.1/x", URLErrorCode::unsupportedURL},
                                      Case{"relative/path", URLErrorCode::badURL},
                                      Case{"http:///no-host", URLErrorCode::badURL}}) {
    const auto outcome = fetch(session_, URLRequest(*URL::fromString(url)));
    EXPECT_EQ(outcome.errorCode(), static_cast<int>(expected)) << url;
  }
}

TEST_F(URLSessionTest, RefusesHeaderFieldsThatWouldBreakTheirLine) {
  struct Case {
    const char* name;
    std::string field;
    std::string value;
  };
  // Each case puts a CR, LF or NUL into a field's value, or into the name itself. The NUL case
  // passes the length 17 so that the string keeps the bytes after the embedded NUL.
  for (const auto& [name, field, value] : std::vector<Case>{
           {"CRLF", "X-App-Key", "k\r\nX-Injected: yes"},
           {"SecondRequest", "X-App-Key",
            "k\r\nContent-Length: 0\r\n\r\nPOST /api/v1/apps/a/smuggled HTTP/1.1\r\nX-A: b"},
           {"LoneLF", "X-App-Key", "k\nX-Injected: yes"},
           {"LoneCR", "X-App-Key", "k\rX-Injected: yes"},
           {"NUL", "X-App-Key", std::string("k\0X-Injected: yes", 17)},
           {"InTheName", "X-App-Key: k\r\nX-Injected", "yes"}}) {
    FakePushService service;
    // This first fetch opens the connection that the session keeps for the next request.
    ASSERT_FALSE(fetch(session_, post(service.origin() + "/x")).error);
    auto request = post(service.origin() + "/x");
    request.setValue(value, field);
    const auto outcome = fetch(session_, request);
    ASSERT_TRUE(outcome.error) << name;
    EXPECT_EQ(outcome.error->domain, kURLErrorDomain);
    // The bad field is refused before anything is written, and the refusal is reported as badURL.
    EXPECT_EQ(outcome.errorCode(), static_cast<int>(URLErrorCode::badURL)) << name;
    EXPECT_FALSE(outcome.response);
    // Nothing went out: the kept connection carries the next request as its second one.
    ASSERT_FALSE(fetch(session_, post(service.origin() + "/x")).error);
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2u) << name;
    // The next request is the connection's second, and only one connection was accepted, so the
    // refused request wrote no bytes.
    EXPECT_EQ(requests[1].indexOnConnection, 2u) << name;
    EXPECT_EQ(service.connectionsAccepted(), 1u) << name;
    // No request the service received carries the injected field.
    for (const auto& received : requests)
      EXPECT_FALSE(received.header("X-Injected")) << name;
  }
}

TEST_F(URLSessionTest, ReportsAPortNobodyListensOnAsCannotConnect) {
  std::uint16_t port = 0;
  {
    boost::asio::io_context io;
    // Port 0 lets the system choose a free port. The acceptor closes when the block ends, leaving
    // a known port with no listener.
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    port = acceptor.local_endpoint().port();
  }
  const auto outcome = fetch(session_, post("http://127.0.0.1:" + std::to_string(port) + "/x"));
  EXPECT_EQ(outcome.errorCode(), static_cast<int>(URLErrorCode::cannotConnectToHost));
}

TEST_F(URLSessionTest, AServerThatNeverAnswersTimesOutOnTheDispatchClock) {
  struct Case {
    double request;
    double resource;
  };
  // The limit on the whole task, then the limit on a task without progress.
  for (const auto& [request, resource] : {Case{1e6, 60}, Case{30, 1e6}}) {
    // Manual time: only DispatchClock::advance moves the session's timers.
    DispatchClock::useManualTime();
    FakePushService service(Transport::tls);
    service.setDefaultReply(Reply::doing(Reply::Action::neverAnswer));
    URLSessionConfiguration configuration;
    configuration.timeoutIntervalForRequest = request;
    configuration.timeoutIntervalForResource = resource;
    URLSession session(configuration);
    auto started = start(session, post(service.origin() + "/x"));
    // Waiting until the request has arrived means the clock is advanced only once the task is
    // waiting for its reply.
    service.waitForRequests(1);
    if (resource == 60) {
      // Counted from resume, whatever happened since.
      DispatchClock::advance(59s);
      EXPECT_EQ(started.outcome.wait_for(0s), std::future_status::timeout);
      DispatchClock::advance(1s);
    } else {
      // Progress noted after an advance restarts the idle limit; advance until it runs out.
      for (auto guard = std::chrono::steady_clock::now() + kHangGuard;
           started.outcome.wait_for(10ms) != std::future_status::ready &&
           std::chrono::steady_clock::now() < guard;)
        DispatchClock::advance(30s);
    }
    EXPECT_EQ(started.await().errorCode(), static_cast<int>(URLErrorCode::timedOut));
    // Each pass also restores real time, since the next one turns manual time on again.
    DispatchClock::useRealTime();
  }
}

TEST_F(URLSessionTest, CancelEndsATaskRunningOrNotYetStarted) {
  FakePushService service;
  service.setDefaultReply(Reply::doing(Reply::Action::neverAnswer));
  auto running = start(session_, post(service.origin() + "/x"));
  service.waitForRequests(1);
  // The task is cancelled while it waits for a reply that never comes; it completes with cancelled
  // and its state is completed.
  running.task->cancel();
  EXPECT_EQ(running.await().errorCode(), static_cast<int>(URLErrorCode::cancelled));
  EXPECT_EQ(running.task->state(), URLSessionDataTask::State::completed);

  auto suspended = start(session_, post(service.origin() + "/x"), false);
  EXPECT_EQ(suspended.task->state(), URLSessionDataTask::State::suspended);
  // A task cancelled before resume still completes with cancelled when resumed. The service's
  // single request shows that it never sent one.
  suspended.task->cancel();
  suspended.task->resume();
  EXPECT_EQ(suspended.await().errorCode(), static_cast<int>(URLErrorCode::cancelled));
  EXPECT_EQ(service.requests().size(), 1u);
}

TEST_F(URLSessionTest, ATaskIsWorkInFlightUntilItsCompletionHasReturned) {
  FakePushService service;
  std::promise<void> release;
  // The responder holds the reply until release is set, so the task stays in flight until then.
  service.setResponder([answer = release.get_future().share()](const auto&) {
    if (answer.wait_for(kHangGuard) != std::future_status::ready)
      ADD_FAILURE() << "the reply was never released";
    return Reply::json(200, "{}");
  });
  DispatchQueue waiter("test.settle");
  std::vector<std::string> order; // touched on `waiter` only
  auto task = session_.dataTask(post(service.origin() + "/x"), [&](auto, auto, auto) {
    // The completion queues a block on waiter, so that the order on waiter shows whether settling
    // waited for the completion to return.
    waiter.async([&] { order.emplace_back("queued by the completion"); });
  });
  task->resume();
  std::promise<void> settled;
  // The expected order puts the settle callback after the block the completion queued. The task
  // therefore counted as work in flight until its completion had returned.
  WorkInFlight::settle(waiter, std::chrono::hours(1), [&] {
    order.emplace_back("settled");
    settled.set_value();
  });
  release.set_value(); // the task is in flight until now at least
  auto done = settled.get_future();
  ASSERT_EQ(done.wait_for(kHangGuard), std::future_status::ready);
  EXPECT_EQ(order, (std::vector<std::string>{"queued by the completion", "settled"}));

  // A task dropped before it ran is no work any more.
  const auto before = WorkInFlight::count();
  // The task returned here is dropped without resume, and the work-in-flight count must not
  // change.
  session_.dataTask(post(service.origin() + "/x"), [](auto, auto, auto) {});
  EXPECT_EQ(WorkInFlight::count(), before);
}

// Twenty fetches in a row over TLS share one connection and one handshake, so the last request is
// the twentieth on that connection.
TEST_F(URLSessionTest, ABurstOfRequestsPaysOneHandshake) {
  FakePushService service(Transport::tls);
  for (int i = 0; i < 20; ++i)
    ASSERT_FALSE(fetch(session_, post(service.origin() + "/x")).error);
  EXPECT_EQ(service.connectionsAccepted(), 1u);
  EXPECT_EQ(service.handshakes(), 1u);
  EXPECT_EQ(service.requests().back().indexOnConnection, 20u);
}

TEST_F(URLSessionTest, AConnectionTheServerClosedIsNotUsedAgain) {
  for (auto transport : {Transport::plain, Transport::tls}) {
    FakePushService service(transport);
    ASSERT_FALSE(fetch(session_, post(service.origin() + "/x")).error);
    // The service closes the kept connection while it is idle. The second request must go out on a
    // new connection, not on the closed one.
    service.closeIdleConnections();
    ASSERT_FALSE(fetch(session_, post(service.origin() + "/x")).error);
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].connection, 2u);
    EXPECT_EQ(service.connectionsAccepted(), 2u);
  }
}

TEST_F(URLSessionTest, AReplyThatClosesTheConnectionIsFollowedByANewOne) {
  FakePushService service;
  Reply closing = Reply::json(200, "{}");
  closing.close = true;
  // A reply with close set ends its connection, so the next request must open connection 2.
  service.enqueue(closing);
  ASSERT_FALSE(fetch(session_, post(service.origin() + "/x")).error);
  ASSERT_FALSE(fetch(session_, post(service.origin() + "/x")).error);
  EXPECT_EQ(service.requests().at(1).connection, 2u);
}

// A kept connection that the server drops once a request has arrived on it whole, as a server
// does that read the request and then closed for idling or shut down.
void dropKeptConnectionsAt(FakePushService& service, Reply::Action action) {
  // Only the second request on a connection is dropped. The first request on any new connection
  // gets a normal reply, so a resend on a new connection succeeds.
  service.setResponder([action](const auto& request) {
    return request.indexOnConnection == 2 ? Reply::doing(action) : Reply::json(200, "{}");
  });
}

// GET, PUT and DELETE are each dropped after the service read them whole, both without a reply and
// by reset. The session sends each again on connection 2 with the same body, so the service
// receives three requests.
TEST_F(URLSessionTest, AnIdempotentRequestLostOnAKeptConnectionIsSentOnceMoreOnANewOne) {
  for (const char* method : {"GET", "PUT", "DELETE"}) {
    for (auto action : {Reply::Action::closeWithoutReply, Reply::Action::reset}) {
      FakePushService service(Transport::tls);
      dropKeptConnectionsAt(service, action);
      auto request = post(service.origin() + "/x");
      request.httpMethod = method;
      ASSERT_FALSE(fetch(session_, request).error);
      const auto outcome = fetch(session_, request);
      ASSERT_FALSE(outcome.error) << method << " " << outcome.error->description();
      const auto requests = service.requests();
      ASSERT_EQ(requests.size(), 3u) << method;
      EXPECT_EQ(requests[1].method, method);
      EXPECT_EQ(requests[2].connection, 2u);
      EXPECT_EQ(requests[2].body, requests[1].body);
    }
  }
}

TEST_F(URLSessionTest, APostTheServerReadBeforeDroppingAKeptConnectionArrivesOnce) {
  for (auto transport : {Transport::plain, Transport::tls}) {
    for (auto action : {Reply::Action::closeWithoutReply, Reply::Action::reset}) {
      FakePushService service(transport);
      dropKeptConnectionsAt(service, action);
      ASSERT_FALSE(fetch(session_, post(service.origin() + "/x", "first")).error);
      const auto outcome = fetch(session_, post(service.origin() + "/x", "report"));
      // The POST had reached the service, so the session reports a lost connection instead of
      // sending the POST again.
      EXPECT_EQ(outcome.errorCode(), static_cast<int>(URLErrorCode::networkConnectionLost));
      // Had the session sent it again, the service would have read it before the task ended.
      const auto requests = service.requests();
      ASSERT_EQ(requests.size(), 2u);
      EXPECT_EQ(requests[1].body, "report");
      // Only one connection was accepted: no second connection was opened to send the POST again.
      EXPECT_EQ(service.connectionsAccepted(), 1u);
    }
  }
}

TEST_F(URLSessionTest, APostAKeptConnectionTookNothingOfIsSentOnANewOne) {
  for (auto transport : {Transport::plain, Transport::tls}) {
    FakePushService service(transport);
    ASSERT_FALSE(fetch(session_, post(service.origin() + "/x", "first")).error);
    // The server resets the kept connection just after the session found it open, before the
    // request is written on it.
    std::atomic<int> keptTaken = 0;
    // The hook runs once the session has found the kept socket open. It resets the idle
    // connections, then polls with no events asked for until the hangup shows, so the session
    // writes on a socket that is already reset.
    URLSessionTesting::afterKeptConnectionCheck([&service, &keptTaken](int socket) {
      ++keptTaken;
      service.resetIdleConnections();
      pollfd watched{socket, 0, 0}; // the reset shows as POLLHUP or POLLERR, always reported
      EXPECT_EQ(::poll(&watched, 1, std::chrono::milliseconds(kHangGuard).count()), 1);
    });
    const auto outcome = fetch(session_, post(service.origin() + "/x", "report"));
    // Clearing the hook at once keeps it from resetting connections for any later fetch.
    URLSessionTesting::reset();
    // The hook ran exactly once, so exactly one kept connection was taken for the POST.
    EXPECT_EQ(keptTaken, 1);
    ASSERT_FALSE(outcome.error) << outcome.error->description();
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].body, "report");
    // The service received nothing of the POST on the reset connection, so the session sent it on
    // connection 2 and it arrived once.
    EXPECT_EQ(requests[1].connection, 2u);
  }
}

TEST_F(URLSessionTest, AFailureOnANewConnectionIsNotRetried) {
  FakePushService service;
  // Every connection is closed without a reply. A request lost on a fresh connection is not sent
  // again, so the service reads it once.
  service.setDefaultReply(Reply::doing(Reply::Action::closeWithoutReply));
  EXPECT_EQ(fetch(session_, post(service.origin() + "/x")).errorCode(),
            static_cast<int>(URLErrorCode::networkConnectionLost));
  EXPECT_EQ(service.requests().size(), 1u);
}

TEST_F(URLSessionTest, ConcurrentTasksAllComplete) {
  FakePushService service(Transport::tls);
  std::vector<Started> tasks;
  tasks.reserve(16);
  // All 16 tasks are started before any is awaited, each with its own body, so they run at the
  // same time on one session.
  for (int i = 0; i < 16; ++i)
    tasks.push_back(start(session_, post(service.origin() + "/x", std::to_string(i))));
  for (auto& task : tasks)
    EXPECT_FALSE(task.await().error);
  EXPECT_EQ(service.requests().size(), 16u);
}

} // namespace
} // namespace platform
