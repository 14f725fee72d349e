// 1 000 sequential registration-sized POSTs over HTTPS to a local fake push service: the URL
// session (one kept connection) against curl sending the same requests over one reused
// connection, in one run. Prints both times and their ratio.
#include "platform/url/URLSession.h"
#include "tests/support/FakePushService.h"
#include "tests/support/TestPKI.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using velnor::testing::FakePushService;

// Also the request count main expects the fake service to have recorded, and the number of url
// lines written to curl's config.
constexpr int kRequests = 1000;
// Each client runs this many rounds; with 5 the reported median is the third value after sorting.
constexpr int kRounds = 5;

const std::string kBody =
    R"J({"token":"8c2f0c5e3b1d4a7f9e6b2c1d0a9f8e7d6c5b4a3f2e1d0c9b8a7f6e5d4c3b2a19",)J"
    R"J("bundle_id":"im.velnor.dev","platform":"ios","channel":"apns",)J"
    R"J("push_environment":"production","brand":"Apple","model":"iPhone 15 Pro",)J"
    R"J("system_version":"17.2","app_version":"1.0 (1)",)J"
    R"J("user_agent":"Velnor/1.0 (1) (iOS 17.2; iPhone 15 Pro)"})J";

// The headers match those on curl's command line, so both clients send the same request.
platform::URLRequest registration(const std::string& url) {
  platform::URLRequest request(*platform::URL::fromString(url));
  request.httpMethod = "POST";
  request.setValue("application/json", "Content-Type");
  request.setValue("OmbrixSDK/1.4.0", "User-Agent");
  request.setValue("bench-key", "X-App-Key");
  request.httpBody = platform::Data{std::vector<std::uint8_t>(kBody.begin(), kBody.end())};
  return request;
}

/// Sends the requests one after another, each from the completion of the one before.
double sessionSeconds(const std::string& url) {
  platform::URLSession session;
  std::promise<bool> finished;
  int remaining = kRequests;
  bool ok = true;
  // Each completion starts the next request, so at most one is in flight and remaining and ok are
  // only touched by completions that run one after another.
  std::function<void()> next = [&] {
    session
        .dataTask(registration(url),
                  [&](auto data, auto response, auto error) {
                    // Once false, ok stays false, but the chain still runs all kRequests so main's
                    // request-count check stays meaningful.
                    ok = ok && !error && response && response->statusCode == 200 && data;
                    // Reaches zero only on the last completion, so the promise is set exactly
                    // once.
                    if (--remaining == 0)
                      finished.set_value(ok);
                    else
                      next();
                  })
        ->resume();
  };
  const auto start = Clock::now();
  next();
  // Blocks until the final completion has set the promise; the locals captured by reference must
  // live until then.
  const bool allOk = finished.get_future().get();
  const auto elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  if (!allOk) {
    std::cerr << "a request of the session failed\n";
    std::exit(1);
  }
  return elapsed;
}

/// curl with every URL in one invocation: it keeps its one connection for all of them.
double curlSeconds(const std::string& url, const std::filesystem::path& folder) {
  const auto body = folder / "body.json";
  const auto config = folder / "urls.cfg";
  // The temporary stream closes at the end of the statement, so the body is on disk before curl
  // starts.
  std::ofstream(body) << kBody;
  {
    std::ofstream list(config);
    for (int i = 0; i < kRequests; ++i)
      list << "url = \"" << url << "\"\n";
  }
  // -K reads every url line from the config in one process, so curl can keep one connection;
  // --fail turns HTTP errors into a nonzero exit, and --cacert trusts the test authority.
  const std::string command =
      "curl -s -S --fail --cacert '" + velnor::testing::TestPKI::shared().authorityFile().string() +
      "' -X POST -H 'Content-Type: application/json' -H 'User-Agent: OmbrixSDK/1.4.0'"
      " -H 'X-App-Key: bench-key' --data-binary @'" +
      body.string() + "' -K '" + config.string() + "' > /dev/null";
  const auto start = Clock::now();
  // Any nonzero return from std::system is treated as failure.
  const int status = std::system(command.c_str());
  const auto elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  if (status != 0) {
    std::cerr << "curl failed: " << status << "\n";
    std::exit(1);
  }
  return elapsed;
}

// Takes a copy so the caller's order is kept; for an even count it picks the upper middle, e.g.
// index 2 of 4.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

} // namespace

int main() {
  auto& pki = velnor::testing::TestPKI::shared();
  // body.json and urls.cfg are written into the folder that holds the authority file.
  const auto folder = pki.authorityFile().parent_path();
  std::vector<double> session;
  std::vector<double> curl;
  for (int round = 0; round < kRounds; ++round) {
    {
      // A fresh service for each client, so its request and handshake counts start from zero.
      FakePushService service(FakePushService::Transport::tls);
      service.setDefaultReply(velnor::testing::Reply::json(200, R"({"code":0,"message":"ok"})"));
      const auto url = service.origin() + "/api/v1/apps/bench/devices";
      session.push_back(sessionSeconds(url));
      // One handshake means all kRequests requests went over a single TLS connection.
      if (service.requests().size() != kRequests || service.handshakes() != 1) {
        std::cerr << "session: " << service.requests().size() << " requests, "
                  << service.handshakes() << " handshakes\n";
        return 1;
      }
    }
    {
      FakePushService service(FakePushService::Transport::tls);
      service.setDefaultReply(velnor::testing::Reply::json(200, R"({"code":0,"message":"ok"})"));
      const auto url = service.origin() + "/api/v1/apps/bench/devices";
      curl.push_back(curlSeconds(url, folder));
      if (service.requests().size() != kRequests || service.handshakes() != 1) {
        std::cerr << "curl: " << service.requests().size() << " requests, " << service.handshakes()
                  << " handshakes\n";
        return 1;
      }
    }
  }
  const double ours = median(session);
  const double theirs = median(curl);
  std::printf("%d sequential HTTPS POSTs over one connection, median of %d rounds\n", kRequests,
              kRounds);
  std::printf("  URL session: %8.1f ms  (%6.1f us per request)\n", ours * 1e3,
              ours * 1e6 / kRequests);
  std::printf("  curl:        %8.1f ms  (%6.1f us per request)\n", theirs * 1e3,
              theirs * 1e6 / kRequests);
  // Below 1.00 the session was faster than curl, e.g. 0.90 means it took 90 % of curl's time.
  std::printf("  session / curl: %.2f (goal: at most 1.00)\n", ours / theirs);
  return 0;
}
