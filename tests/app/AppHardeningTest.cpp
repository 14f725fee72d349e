// The app as a process under clients that misbehave: it keeps serving and keeps running.
#include "tests/app/AppProcess.h"
#include "tests/app/TestFolder.h"
#include "tests/support/FreePort.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using velnor::testing::AppProcess;

/// How long a client waits for the app before the test gives up; generous for loaded machines.
constexpr int kWaitMilliseconds = 30000;
constexpr std::int64_t kLargeFileSize = std::int64_t{64} << 20;

/// A loopback client socket that closes when it goes.
class Client {
public:
  explicit Client(std::uint16_t port) : descriptor_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(descriptor_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Client() { ::close(descriptor_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }

  bool send(const std::string& bytes) const {
    return ::send(descriptor_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }

  /// Reads whatever arrives, in reads as large as the socket gives, until at least `count`
  /// bytes came or the app closed; the bytes read.
  std::string readAtLeast(std::size_t count) const {
    std::string received;
    std::vector<char> buffer(1 << 20);
    while (received.size() < count) {
      pollfd poll{descriptor_, POLLIN, 0};
      int ready = ::poll(&poll, 1, kWaitMilliseconds);
      if (ready < 0 && errno == EINTR)
        continue;
      if (ready <= 0)
        break;
      auto got = ::recv(descriptor_, buffer.data(), buffer.size(), 0);
      if (got < 0 && errno == EINTR)
        continue;
      if (got <= 0)
        break;
      received.append(buffer.data(), static_cast<std::size_t>(got));
    }
    return received;
  }

private:
  int descriptor_;
  bool connected_ = false;
};

/// The sample package with a large file in its web folder, and the device's data, in a
/// temporary folder of the test's own.
class AppHardeningTest : public ::testing::Test {
protected:
  void SetUp() override {
    base_ = velnor::testing::freshTestFolder("velnor-hardening");
    fs::create_directories(base_);
    fs::copy(VELNOR_PACKAGE, base_ / "package", fs::copy_options::recursive);
    { std::ofstream(base_ / "package/web/large.bin"); }
    fs::resize_file(base_ / "package/web/large.bin", static_cast<std::uintmax_t>(kLargeFileSize));
  }
  void TearDown() override { fs::remove_all(base_); }

  std::unique_ptr<AppProcess> startApp() {
    // The test process ignores SIGPIPE for its own pipes, and a child inherits that across
    // exec: the app must get the default action, as it would from a shell, so that only its
    // own handling keeps it alive.
    ::signal(SIGPIPE, SIG_DFL);
    auto app = std::make_unique<AppProcess>(
        std::vector<std::string>{VELNOR_BINARY, "--data", (base_ / "data").string(), "--package",
                                 (base_ / "package").string()});
    ::signal(SIGPIPE, SIG_IGN);
    return app;
  }

  /// Starts the web server through the console; its port, or 0 when no start succeeded.
  static std::uint16_t startWebServer(AppProcess& app) {
    for (std::int64_t id = 1; id <= 5; ++id) { // A port picked as free may be taken meanwhile.
      auto port = velnor::testing::freeLoopbackPort();
      if (port == 0)
        continue;
      app.send(R"({"id":)" + std::to_string(id) + R"(,"call":"VelnorWebServer.start","args":[)" +
               std::to_string(port) + "]}");
      auto answer = app.answerTo(id);
      if (!answer)
        return 0;
      if (answer->contains("resolve"))
        return port;
    }
    return 0;
  }

  static bool servesIndex(std::uint16_t port) {
    Client client(port);
    if (!client.connected() || !client.send("GET / HTTP/1.1\r\n\r\n"))
      return false;
    return client.readAtLeast(std::string::npos).starts_with("HTTP/1.1 200 OK\r\n");
  }

  fs::path base_;
};

TEST_F(AppHardeningTest, ClientsThatHangUpMidDownloadDoNotEndTheApp) {
  auto app = startApp();
  ASSERT_TRUE(app->nextObject()) << app->standardError(); // started
  auto port = startWebServer(*app);
  ASSERT_NE(port, 0) << app->standardError();

  // Each client takes what the app has sent so far until it holds 64 KiB, then hangs up with
  // nothing unread: the app's connection sees the end, writes the next piece and is refused.
  constexpr int kTries = 20;
  int survived = 0;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    {
      Client client(port);
      ASSERT_TRUE(client.connected())
          << "the app stopped serving after " << attempt << " clients: " << app->standardError();
      ASSERT_TRUE(client.send("GET /large.bin HTTP/1.1\r\n\r\n"));
      auto received = client.readAtLeast(65536);
      ASSERT_GE(received.size(), 65536u) << "attempt " << attempt << ": " << app->standardError();
      ASSERT_TRUE(received.starts_with("HTTP/1.1 200 OK\r\n"));
    }
    ++survived;
  }
  EXPECT_EQ(survived, kTries);

  EXPECT_TRUE(servesIndex(port)) << app->standardError();
  app->send(R"({"id":100,"call":"VelnorWebServer.isRunning","args":[]})");
  auto running = app->answerTo(100);
  ASSERT_TRUE(running) << app->standardError();
  EXPECT_EQ(running->at("resolve"), true);

  app->closeInput();
  EXPECT_EQ(app->wait(), 0) << app->standardError();
}

} // namespace
