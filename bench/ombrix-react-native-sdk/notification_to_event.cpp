// The app end to end, through its console, with the push client configured against a fake push
// service and gateway behind one TLS endpoint of the run:
//   latency [count]   a "remoteNotification" written to the console to its "onMessage" line,
//                     one at a time (median and 99th percentile), then `count` written at once
//                     (notifications per second until the last "onMessage");
//   idle [seconds]    resident memory and CPU time of the app at rest with the gateway open.
#include "tests/app/AppProcess.h"
#include "tests/app/PushServiceFront.h"
#include "tests/support/FakeGateway.h"
#include "tests/support/FakePushService.h"
#include "tests/support/TestPKI.h"

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using velnor::testing::AppProcess;

constexpr auto kHangGuard = 120s;

bool isEvent(const json::object& line, const char* name) {
  const auto* event = line.if_contains("event");
  return event && event->is_string() && event->as_string() == name;
}

bool isAnswer(const json::object& line, std::int64_t id) {
  const auto* given = line.if_contains("id");
  return given && given->is_int64() && given->as_int64() == id;
}

json::object next(AppProcess& app) {
  auto line = app.nextObject(kHangGuard);
  if (!line)
    throw std::runtime_error("the app went quiet");
  return std::move(*line);
}

/// Reads lines until one matches.
template <class Predicate> json::object until(AppProcess& app, Predicate predicate) {
  while (true) {
    auto line = next(app);
    if (predicate(line))
      return line;
  }
}

std::string remoteNotification(std::int64_t id) {
  return json::serialize(
      json::object{{"id", id},
                   {"os", "remoteNotification"},
                   {"userInfo",
                    {{"aps", {{"alert", {{"title", "Bench"}, {"body", "notification"}}}}},
                     {"push_log_id", std::to_string(id)},
                     {"dedup_key", "bench-" + std::to_string(id)}}}});
}

/// Resident memory (KiB) and CPU time (nanoseconds, all threads) of a process.
std::pair<long, long long> usage(int pid) {
  const std::filesystem::path process = "/proc/" + std::to_string(pid);
  long rss = 0;
  std::ifstream status(process / "status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0)
      rss = std::stol(line.substr(6));
  long long nanoseconds = 0;
  for (const auto& task : std::filesystem::directory_iterator(process / "task")) {
    std::ifstream schedstat(task.path() / "schedstat");
    long long onCPU = 0;
    if (schedstat >> onCPU)
      nanoseconds += onCPU;
  }
  return {rss, nanoseconds};
}

} // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "latency";
  auto& pki = velnor::testing::TestPKI::shared(); // names the run's authority in SSL_CERT_FILE
  velnor::testing::FakePushService service;
  service.setResponder([](const velnor::testing::RecordedRequest& request) {
    if (request.target.ends_with("/devices"))
      return velnor::testing::Reply::json(
          200, R"({"code":0,"message":"ok","data":{"id":1,"app_id":1,"token":"t","platform":"ios",)"
               R"("channel":"apns","status":1,"created_at":"x","updated_at":"x"}})");
    return velnor::testing::Reply::json(200, "{}");
  });
  velnor::testing::FakeGateway gateway;
  velnor::testing::PushServiceFront front(pki.trusted(), service.port(), gateway.port());

  const auto data = std::filesystem::temp_directory_path() /
                    ("velnor-bridge-bench-" + std::to_string(::getpid()));
  std::filesystem::remove_all(data);
  AppProcess app({VELNOR_BINARY, "--data", data.string(), "--package", VELNOR_PACKAGE});
  until(app, [](const json::object& line) { return line.contains("host"); });
  app.send(json::serialize(json::object{
      {"id", 1},
      {"call", "OmbrixReactNativeSDK.configure"},
      {"args",
       {json::object{{"appId", "bench"}, {"appKey", "key"}, {"baseURL", front.baseURL()}}}}}));
  app.send(R"({"id":2,"call":"OmbrixReactNativeSDK.register","args":[]})");
  until(app, [](const json::object& line) { return isEvent(line, "onGatewayOpen"); });
  gateway.waitForOpen(0);

  if (mode == "idle") {
    const int seconds = argc > 2 ? std::stoi(argv[2]) : 120;
    const int pid = app.pid();
    const auto [rssBefore, cpuBefore] = usage(pid);
    // Keeps reading the app's output while it rests (it writes log lines on the gateway's pings
    // and the statistics timer); nothing is sent to it.
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end)
      (void)app.nextObject(std::chrono::duration_cast<std::chrono::milliseconds>(
          std::max<Clock::duration>(end - Clock::now(), 1ms)));
    const auto [rssAfter, cpuAfter] = usage(pid);
    const double cpu = static_cast<double>(cpuAfter - cpuBefore) / 1e9;
    std::printf("idle %d s with the gateway open: resident %.1f MiB at start, %.1f MiB at end; "
                "CPU %.4f s (%.4f %% of one core); gateway pings received %zu\n",
                seconds, static_cast<double>(rssBefore) / 1024,
                static_cast<double>(rssAfter) / 1024, cpu, 100.0 * cpu / seconds, gateway.pings(0));
  } else {
    const int count = argc > 2 ? std::stoi(argv[2]) : 10000;
    std::vector<double> micros;
    micros.reserve(static_cast<std::size_t>(count));
    std::int64_t id = 100;
    for (int i = 0; i < count; ++i, ++id) {
      const auto sent = Clock::now();
      app.send(remoteNotification(id));
      until(app, [](const json::object& line) { return isEvent(line, "onMessage"); });
      micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
      until(app, [id](const json::object& line) { return isAnswer(line, id); });
    }
    std::sort(micros.begin(), micros.end());
    const auto at = [&](double q) {
      return micros[std::min(micros.size() - 1,
                             static_cast<std::size_t>(q * static_cast<double>(micros.size())))];
    };
    std::printf("remoteNotification -> onMessage, one at a time, %d notifications: median %.0f us, "
                "p99 %.0f us, max %.0f us\n",
                count, at(0.5), at(0.99), micros.back());

    // Throughput: a writer sends them all while this thread reads.
    const std::int64_t first = id;
    const auto began = Clock::now();
    std::thread writer([&app, first, count] {
      for (std::int64_t i = first; i < first + count; ++i)
        app.send(remoteNotification(i));
    });
    for (int received = 0; received < count;)
      if (isEvent(next(app), "onMessage"))
        ++received;
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    writer.join();
    std::printf("remoteNotification -> onMessage, %d written at once: %.2f s, %.0f "
                "notifications/s\n",
                count, seconds, count / seconds);
  }
  app.closeInput();
  const int status = app.wait(kHangGuard);
  std::filesystem::remove_all(data);
  return status;
}
