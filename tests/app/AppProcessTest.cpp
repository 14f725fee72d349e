// The app as a process: start-up, the device console, bad input, and how it ends.
#include "tests/app/AppProcess.h"

#include <arpa/inet.h>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using velnor::testing::AppProcess;

class AppProcessTest : public ::testing::Test {
protected:
  void SetUp() override {
    data_ = fs::temp_directory_path() /
            ("velnor-app-test-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(data_);
  }
  void TearDown() override { fs::remove_all(data_); }

  std::unique_ptr<AppProcess> start(std::vector<std::string> extra = {}) {
    std::vector<std::string> arguments{VELNOR_BINARY, "--data", data_.string(), "--package",
                                       VELNOR_PACKAGE};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return std::make_unique<AppProcess>(arguments);
  }

  static void expectStarted(AppProcess& app) {
    auto started = app.nextObject();
    ASSERT_TRUE(started) << app.standardError();
    EXPECT_EQ(started->at("host"), "started");
    EXPECT_EQ(started->at("component"), "main");
    EXPECT_TRUE(started->at("bundleURL").is_string());
  }

  fs::path data_;
};

TEST_F(AppProcessTest, StartsServesTheConsoleAndEndsAtEndOfInput) {
  auto app = start();
  expectStarted(*app);

  app->send(R"({"id":1,"os":"state"})");
  auto state = app->answerTo(1);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->at("ok"), true);
  ASSERT_EQ(state->at("scenes").as_array().size(), 1U);
  EXPECT_EQ(state->at("scenes").as_array()[0].at("windowingControlStyle"), "minimal");
  EXPECT_EQ(state->at("windows"), 1);

  app->send(R"({"id":2,"os":"device","systemVersion":"18.1","model":"iPad"})");
  auto device = app->answerTo(2);
  ASSERT_TRUE(device);
  EXPECT_EQ(device->at("ok"), true);
  EXPECT_EQ(device->at("model"), "iPad");

  app->send(R"({"id":3,"os":"lifecycle","event":"didEnterBackground"})");
  auto lifecycle = app->answerTo(3);
  ASSERT_TRUE(lifecycle);
  EXPECT_EQ(lifecycle->at("ok"), true);

  app->closeInput();
  EXPECT_EQ(app->wait(), 0) << app->standardError();
  EXPECT_EQ(fs::status(data_).permissions() & fs::perms::all, fs::perms::owner_all)
      << "the device's data is the owner's only";
}

TEST_F(AppProcessTest, BadRequestsGetErrorsAndTheAppKeepsRunning) {
  auto app = start();
  expectStarted(*app);
  struct Case {
    std::string line;
    std::int64_t id;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {R"({"id":10,"call":"NoSuchModule.f","args":[]})", 10, "NoSuchModule"},
      {R"({"id":11,"call":"DOMWebView.nothing","args":[]})", 11, "nothing"},
      {R"({"id":12,"call":"nodot","args":[]})", 12, "Module.function"},
      {R"({"id":13,"call":"DOMWebView.x","args":{}})", 13, "args"},
      {R"({"id":14})", 14, "call"},
  };
  for (const auto& c : cases) {
    app->send(c.line);
    auto answer = app->answerTo(c.id);
    ASSERT_TRUE(answer) << c.line;
    const auto& error = answer->at("error").as_object();
    EXPECT_EQ(error.at("domain"), "JavaScriptHost");
    EXPECT_NE(std::string(error.at("message").as_string()).find(c.expected), std::string::npos)
        << error.at("message");
  }

  app->send("this is not json");
  auto malformed = app->nextObject();
  ASSERT_TRUE(malformed);
  EXPECT_TRUE(malformed->at("id").is_null());
  EXPECT_TRUE(malformed->contains("error"));

  app->send(R"({"id":20,"os":"nonsense"})");
  auto unknown = app->answerTo(20);
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->at("ok"), false);
  EXPECT_NE(std::string(unknown->at("message").as_string()).find("nonsense"), std::string::npos);

  app->send(R"({"id":21,"os":"lifecycle","event":"explode"})");
  auto badEvent = app->answerTo(21);
  ASSERT_TRUE(badEvent);
  EXPECT_EQ(badEvent->at("ok"), false);

  app->send(R"({"id":22,"os":"state"})");
  ASSERT_TRUE(app->answerTo(22)) << "still serving";
  app->closeInput();
  EXPECT_EQ(app->wait(), 0);
}

TEST_F(AppProcessTest, LocalModulesAnswerThroughTheConsole) {
  auto app = start();
  expectStarted(*app);
  app->send(R"({"id":1,"call":"VelnorShare.writeSettings","args":[{"language":"en","x":"y"}]})");
  auto written = app->answerTo(1);
  ASSERT_TRUE(written);
  EXPECT_TRUE(written->at("return").is_null()) << boost::json::serialize(*written);
  auto group = data_ / "AppGroups" / "group.im.velnor.dev";
  EXPECT_TRUE(fs::is_regular_file(group / "share" / "language.archive"));
  EXPECT_FALSE(fs::exists(group / "share" / "x.archive"));

  app->send(R"({"id":2,"call":"VelnorLegacyStore.readCaches","args":[]})");
  auto caches = app->answerTo(2);
  ASSERT_TRUE(caches);
  EXPECT_EQ(caches->at("resolve"), "{}");

  app->send(R"({"id":3,"call":"VelnorLegacyStore.isFullscreen","args":[]})");
  auto fullscreen = app->answerTo(3);
  ASSERT_TRUE(fullscreen);
  EXPECT_EQ(fullscreen->at("resolve"), true);

  app->send(
      R"({"id":4,"os":"windows","scenes":[{"bounds":[0,0,195,844],"screen":[0,0,390,844],"windows":[{"key":true}]}]})");
  ASSERT_TRUE(app->answerTo(4));
  app->send(R"({"id":5,"call":"VelnorLegacyStore.isFullscreen","args":[]})");
  auto half = app->answerTo(5);
  ASSERT_TRUE(half);
  EXPECT_EQ(half->at("resolve"), false);

  app->send(R"({"id":6,"call":"VelnorLegacyStore.setShakeToEditEnabled","args":["yes"]})");
  auto wrongKind = app->answerTo(6);
  ASSERT_TRUE(wrongKind);
  EXPECT_TRUE(wrongKind->contains("error"));
  app->closeInput();
  EXPECT_EQ(app->wait(), 0);
}

TEST_F(AppProcessTest, WebServerStartsFromTheConsoleAndServesThePackage) {
  auto app = start();
  expectStarted(*app);
  app->send(R"({"id":1,"call":"VelnorWebServer.start","args":[0]})");
  auto refused = app->answerTo(1);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->at("reject").at("code"), "ERR_WEB_PORT");

  // A port the kernel picks for us is free now; the server binds it with address reuse.
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
  int port = ntohs(address.sin_port);
  ::close(probe);

  app->send(R"({"id":2,"call":"VelnorWebServer.start","args":[)" + std::to_string(port) + "]}");
  auto started = app->answerTo(2);
  ASSERT_TRUE(started);
  EXPECT_EQ(started->at("resolve"), (boost::json::object{{"port", port}}));

  int client = ::socket(AF_INET, SOCK_STREAM, 0);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_EQ(::send(client, request.data(), request.size(), 0),
            static_cast<ssize_t>(request.size()));
  std::string reply;
  char chunk[4096];
  for (ssize_t n; (n = ::recv(client, chunk, sizeof chunk, 0)) > 0;)
    reply.append(chunk, static_cast<std::size_t>(n));
  ::close(client);
  EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0U) << reply;
  EXPECT_NE(reply.find("Velnor web front-end"), std::string::npos);

  app->send(R"({"id":3,"call":"VelnorWebServer.isRunning","args":[]})");
  auto running = app->answerTo(3);
  ASSERT_TRUE(running);
  EXPECT_EQ(running->at("resolve"), true);
  app->closeInput();
  EXPECT_EQ(app->wait(), 0);
}

TEST_F(AppProcessTest, SignalsEndTheAppWithStatusZero) {
  for (int number : {SIGTERM, SIGINT}) {
    auto app = start();
    expectStarted(*app);
    app->signal(number);
    EXPECT_EQ(app->wait(), 0) << "signal " << number << ": " << app->standardError();
  }
}

TEST_F(AppProcessTest, UnusableDataOrPackageIsAClearErrorWithStatusTwo) {
  fs::create_directories(data_);
  auto emptyPackage = data_ / "empty.app";
  fs::create_directories(emptyPackage);
  std::ofstream(data_ / "file") << "x";
  const std::vector<std::vector<std::string>> cases = {
      {VELNOR_BINARY, "--data", (data_ / "file" / "below").string(), "--package", VELNOR_PACKAGE},
      {VELNOR_BINARY, "--data", (data_ / "d").string(), "--package", emptyPackage.string()},
      {VELNOR_BINARY, "--data", (data_ / "d").string(), "--package", (data_ / "missing").string()},
      {VELNOR_BINARY, "--data"},
      {VELNOR_BINARY, "--bogus"},
  };
  for (const auto& arguments : cases) {
    AppProcess app(arguments);
    EXPECT_EQ(app.wait(), 2) << arguments.back();
    EXPECT_NE(app.standardError().find("velnor: "), std::string::npos) << app.standardError();
  }
}

} // namespace
