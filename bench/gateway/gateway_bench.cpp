// Gateway connection measurements on the real clock, against the tests' fake gateway on loopback.
//
//   gateway_bench idle N SECONDS   N open connections left alone for SECONDS: the process's CPU
//                                  time and context switches over the window, and its resident
//                                  memory per connection. The gateway runs in a child process, so
//                                  only the client is measured.
//   gateway_bench reconnect R      R times: a fresh connection opens, the gateway drops it, and the
//                                  time until the reopened socket is reported (the first back-off
//                                  wait is 1 s).
#include "ombrix-sdk/OmbrixWebSocketConnection.h"
#include "platform/dispatch/DispatchQueue.h"
#include "tests/support/FakeGateway.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using velnor::testing::FakeGateway;

/// Counts the listener's reports and lets the bench wait for them.
class Counter final : public ombrix::OmbrixWebSocketConnection::Listener {
public:
  void wsDidOpen() override {
    {
      std::lock_guard lock(mutex_);
      ++opens_;
      lastOpen_ = Clock::now();
    }
    changed_.notify_all();
  }
  void wsDidClose(int, const std::optional<std::string>&) override {}
  void wsDidFail(const platform::Error&) override {
    std::lock_guard lock(mutex_);
    ++failures_;
  }

  Clock::time_point waitForOpens(std::size_t count) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(120), [&] { return opens_ >= count; })) {
      std::fprintf(stderr, "only %zu of %zu sockets opened\n", opens_, count);
      std::exit(1);
    }
    return lastOpen_;
  }
  std::size_t failures() {
    std::lock_guard lock(mutex_);
    return failures_;
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t opens_ = 0;
  std::size_t failures_ = 0;
  Clock::time_point lastOpen_;
};

long residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0)
      return std::stol(line.substr(6));
  return 0;
}

struct Usage {
  double cpuSeconds;
  long contextSwitches;
};

Usage usage() {
  rusage now{};
  ::getrusage(RUSAGE_SELF, &now);
  const auto seconds = [](const timeval& value) {
    return static_cast<double>(value.tv_sec) + static_cast<double>(value.tv_usec) / 1e6;
  };
  return {seconds(now.ru_utime) + seconds(now.ru_stime), now.ru_nvcsw + now.ru_nivcsw};
}

/// Runs the fake gateway in a child process until the parent closes the pipe; returns its port.
std::uint16_t startGatewayProcess(pid_t& child) {
  std::array<int, 2> toParent{};
  std::array<int, 2> toChild{};
  if (::pipe(toParent.data()) != 0 || ::pipe(toChild.data()) != 0)
    std::exit(1);
  child = ::fork();
  if (child == 0) {
    ::close(toParent[0]);
    ::close(toChild[1]);
    {
      FakeGateway gateway;
      const std::uint16_t port = gateway.port();
      if (::write(toParent[1], &port, sizeof port) != sizeof port)
        std::_Exit(1);
      char ignored;
      while (::read(toChild[0], &ignored, 1) > 0) {
      }
    }
    std::_Exit(0);
  }
  ::close(toParent[1]);
  ::close(toChild[0]);
  std::uint16_t port = 0;
  if (::read(toParent[0], &port, sizeof port) != sizeof port)
    std::exit(1);
  // The write end stays open for the child's lifetime; it is closed with the process.
  return port;
}

int idle(std::size_t count, int seconds) {
  pid_t child = 0;
  const auto port = startGatewayProcess(child);
  std::thread mainLoop([] { platform::MainLoop::run(); });
  // Start the dispatch machinery before the baseline.
  platform::DispatchQueue::global().sync([] {});
  const long baseline = residentKiB();

  auto counter = std::make_shared<Counter>();
  std::vector<std::shared_ptr<ombrix::OmbrixWebSocketConnection>> connections;
  const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/api/v1";
  for (std::size_t i = 0; i < count; ++i) {
    auto connection = ombrix::OmbrixWebSocketConnection::create(base, "bench-app", "bench-key",
                                                                "token-" + std::to_string(i));
    connection->setListener(counter);
    connection->connect();
    connections.push_back(connection);
  }
  counter->waitForOpens(count);
  std::this_thread::sleep_for(std::chrono::seconds(1)); // Let the openings settle.
  const long opened = residentKiB();

  const auto before = usage();
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const auto after = usage();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = after.cpuSeconds - before.cpuSeconds;

  std::printf("connections            %zu (failures while idle: %zu)\n", count,
              counter->failures());
  std::printf("idle window            %.1f s\n", elapsed);
  std::printf("CPU time               %.2f ms (%.2f ms per 120 s)\n", cpu * 1e3,
              cpu * 1e3 * 120 / elapsed);
  std::printf("context switches       %ld (%.1f per 120 s)\n",
              after.contextSwitches - before.contextSwitches,
              static_cast<double>(after.contextSwitches - before.contextSwitches) * 120 / elapsed);
  std::printf("resident memory        %ld KiB before, %ld KiB open: %.1f KiB per connection\n",
              baseline, opened,
              static_cast<double>(opened - baseline) / static_cast<double>(count));

  for (auto& connection : connections)
    connection->disconnect();
  connections.clear();
  platform::MainLoop::stop();
  mainLoop.join();
  ::kill(child, SIGTERM);
  ::waitpid(child, nullptr, 0);
  return 0;
}

int reconnect(int rounds) {
  FakeGateway gateway;
  std::thread mainLoop([] { platform::MainLoop::run(); });
  std::vector<double> extra;
  for (int round = 0; round < rounds; ++round) {
    auto counter = std::make_shared<Counter>();
    auto connection = ombrix::OmbrixWebSocketConnection::create(gateway.baseURL(), "bench-app",
                                                                "bench-key", "token");
    connection->setListener(counter);
    connection->connect();
    counter->waitForOpens(1);
    const std::size_t index = gateway.connectionCount() - 1;
    gateway.waitForOpen(index);
    const auto dropped = Clock::now();
    gateway.drop(index);
    const auto reopened = counter->waitForOpens(2);
    extra.push_back(std::chrono::duration<double, std::milli>(reopened - dropped).count() - 1000);
    connection->disconnect();
  }
  std::ranges::sort(extra);
  std::printf("drop to reopened socket, beyond the 1 s wait, %d rounds: min %.2f ms, median %.2f "
              "ms, max %.2f ms\n",
              rounds, extra.front(), extra[extra.size() / 2], extra.back());
  platform::MainLoop::stop();
  mainLoop.join();
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "idle" && argc == 4)
    return idle(std::stoul(argv[2]), std::stoi(argv[3]));
  if (mode == "reconnect" && argc == 3)
    return reconnect(std::stoi(argv[2]));
  std::fprintf(stderr, "usage: %s idle CONNECTIONS SECONDS | reconnect ROUNDS\n", argv[0]);
  return 2;
}
