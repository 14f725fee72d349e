// The app as a process: start-up, the device console, bad input, and how it ends.
#include "tests/app/AppProcess.h"

#include "platform/host/ConsoleLineReader.h"
#include "tests/app/TestFolder.h"
#include "tests/support/FreePort.h"

#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <netinet/in.h>
#include <optional>
#include <set>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using velnor::testing::AppProcess;

int freePort() {
  return velnor::testing::freeLoopbackPort();
}

/// The first number of /proc/<pid>/task/<tid>/syscall: the system call the thread sits in.
std::string systemCallOf(const fs::path& task) {
  std::ifstream syscall(task / "syscall");
  std::string number;
  syscall >> number;
  return number;
}

/// SIGINT and SIGTERM are blocked in every thread of the app but one, its watcher, while it waits
/// for them (the kernel lifts the block while a thread waits in `sigwait`).
bool onlyTheWatcherTakesTheTerminationSignals(int pid, std::string& report) {
  const unsigned long long wanted = (1ULL << (SIGINT - 1)) | (1ULL << (SIGTERM - 1));
  int threads = 0;
  int waiting = 0;
  bool others = false;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("SigBlk:", 0) != 0)
        continue;
      ++threads;
      if ((std::stoull(line.substr(7), nullptr, 16) & wanted) == wanted)
        continue;
      if (systemCallOf(task.path()) == std::to_string(SYS_rt_sigtimedwait)) {
        ++waiting;
      } else {
        others = true;
        report += "thread " + task.path().filename().string() + " takes them: " + line + "\n";
      }
    }
  }
  report += std::to_string(threads) + " threads, " + std::to_string(waiting) + " waiting";
  // The watcher may not have reached `sigwait` yet; it blocks them until then.
  return !others && waiting <= 1 && threads > 2;
}

/// The state letter of /proc/<pid>/stat ('T' once a stop signal took effect).
char processState(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : '?';
}

/// True once the app's main thread sits in a write to its standard output.
bool mainThreadWritesStandardOutput(int pid) {
  std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
  std::string number;
  std::string fd;
  syscall >> number >> fd;
  return number == std::to_string(SYS_write) && fd == "0x1";
}

class AppProcessTest : public ::testing::Test {
protected:
  void SetUp() override { data_ = velnor::testing::freshTestFolder("velnor-app-test"); }
  void TearDown() override { fs::remove_all(data_); }

  std::unique_ptr<AppProcess> start(std::vector<std::string> extra = {},
                                    const AppProcess::Environment& environment = {}) {
    std::vector<std::string> arguments{VELNOR_BINARY, "--data", data_.string(), "--package",
                                       VELNOR_PACKAGE};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return std::make_unique<AppProcess>(arguments, environment);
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

  const int port = freePort();
  ASSERT_GT(port, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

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

TEST_F(AppProcessTest, WebServerCallsRunInTheOrderTheyWereMade) {
  auto app = start();
  expectStarted(*app);
  const int port = freePort();
  ASSERT_GT(port, 0);
  // Each round asks for a start and at once for a stop: the stop must not overtake the start.
  std::int64_t id = 1;
  for (int round = 0; round < 20; ++round) {
    const auto startId = id++;
    const auto stopId = id++;
    const auto askId = id++;
    app->send(R"({"id":)" + std::to_string(startId) +
              R"(,"call":"VelnorWebServer.start","args":[)" + std::to_string(port) + "]}");
    app->send(R"({"id":)" + std::to_string(stopId) + R"(,"call":"VelnorWebServer.stop"})");
    app->send(R"({"id":)" + std::to_string(askId) + R"(,"call":"VelnorWebServer.isRunning"})");
    auto running = app->answerTo(askId);
    ASSERT_TRUE(running) << "round " << round;
    EXPECT_EQ(running->at("resolve"), false) << "round " << round;
  }
  app->closeInput();
  EXPECT_EQ(app->wait(), 0);
}

TEST_F(AppProcessTest, EveryWindowSceneTheConsoleInstallsGetsTheDelegatesStyle) {
  auto app = start();
  expectStarted(*app);
  app->send(
      R"({"id":1,"os":"windows","scenes":[{"windows":[{}]},{"window":false},{"activation":"background","windows":[{},{}]}],"windows":[{},{}]})");
  auto installed = app->answerTo(1);
  ASSERT_TRUE(installed);
  EXPECT_EQ(installed->at("ok"), true);
  app->send(R"({"id":2,"os":"state"})");
  auto state = app->answerTo(2);
  ASSERT_TRUE(state);
  const auto& scenes = state->at("scenes").as_array();
  ASSERT_EQ(scenes.size(), 3U);
  EXPECT_EQ(scenes[0].at("windowingControlStyle"), "minimal");
  EXPECT_FALSE(scenes[1].as_object().contains("windowingControlStyle")) << "not a window scene";
  EXPECT_EQ(scenes[2].at("windowingControlStyle"), "minimal");
  EXPECT_EQ(state->at("windows"), 5);
  app->closeInput();
  EXPECT_EQ(app->wait(), 0);
}

TEST_F(AppProcessTest, ALineOverTheLimitIsRefusedAndTheConsoleGoesOn) {
  auto app = start();
  expectStarted(*app);
  // 16 MiB and one byte: one too many, in a line that would be a valid request.
  const std::size_t limit = platform::ConsoleLineReader::kMaximumLineLength;
  ASSERT_EQ(limit, std::size_t{16} << 20) << "the limit the README and --help give";
  std::string line = R"({"id":1,"os":"state","pad":")";
  line.append(limit + 1 - line.size() - 2, 'x');
  line += "\"}";
  ASSERT_EQ(line.size(), limit + 1);
  app->send(line);
  app->send(R"({"id":2,"os":"state"})");
  auto refusal = app->nextObject();
  ASSERT_TRUE(refusal) << app->standardError();
  EXPECT_TRUE(refusal->at("id").is_null());
  EXPECT_EQ(refusal->at("error").at("domain"), "JavaScriptHost");
  EXPECT_NE(std::string(refusal->at("error").at("message").as_string()).find("16777216"),
            std::string::npos);
  auto next = app->nextObject();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->at("id"), 2) << "the refused line got no answer of its own";
  EXPECT_EQ(next->at("ok"), true);
  app->closeInput();
  EXPECT_EQ(app->wait(), 0);
}

TEST_F(AppProcessTest, AnswersStillToComeAtTheEndOfInputAreWrittenBeforeTheAppEnds) {
  auto app = start();
  expectStarted(*app);
  // Answered on the main queue, on a module's queue, and by a device command on the main queue;
  // the input ends before any of them is answered.
  app->send(R"({"id":1,"call":"VelnorLegacyStore.isFullscreen"})");
  app->send(R"({"id":2,"call":"VelnorLegacyStore.readCaches"})");
  app->send(R"({"id":3,"os":"state"})");
  app->closeInput();
  std::set<std::int64_t> answered;
  std::istringstream lines(app->remainingOutput(std::chrono::seconds(60)));
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("{"))
      continue;
    const auto object = boost::json::parse(line).as_object();
    if (const auto* id = object.if_contains("id"))
      answered.insert(id->as_int64());
  }
  EXPECT_EQ(answered, (std::set<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(app->wait(), 0) << app->standardError();
}

TEST_F(AppProcessTest, HelpPrintsTheUsageAndExitsWithStatusZero) {
  AppProcess app({VELNOR_BINARY, "--help"});
  const auto usage = app.remainingOutput();
  EXPECT_EQ(app.wait(), 0);
  const auto limit = std::to_string(platform::ConsoleLineReader::kMaximumLineLength) + " bytes";
  for (const char* mention : {"--data DIR", "--package DIR", "\"call\"", "\"os\"", "JavaScriptHost",
                              limit.c_str(), "within 5 s", "SIGTERM"})
    EXPECT_NE(usage.find(mention), std::string::npos) << mention << " in:\n" << usage;
}

TEST_F(AppProcessTest, SignalsEndTheAppWithStatusZero) {
  for (int number : {SIGTERM, SIGINT}) {
    auto app = start();
    expectStarted(*app);
    // Threads of the worker pool and of the web server exist by now.
    app->send(R"({"id":1,"call":"VelnorLegacyStore.readCaches"})");
    ASSERT_TRUE(app->answerTo(1));
    app->send(R"({"id":2,"call":"VelnorWebServer.start","args":[)" + std::to_string(freePort()) +
              "]}");
    ASSERT_TRUE(app->answerTo(2));
    std::string report;
    EXPECT_TRUE(onlyTheWatcherTakesTheTerminationSignals(app->pid(), report)) << report;

    app->signal(number);
    EXPECT_EQ(app->wait(), 0) << "signal " << number << ": " << app->standardError();
    EXPECT_EQ(app->standardError().find("did not end"), std::string::npos)
        << "an orderly end: " << app->standardError();
  }
}

TEST_F(AppProcessTest, ASignalEndsTheAppWhileItsMainQueueIsBlocked) {
  auto app = start();
  expectStarted(*app);
  if (!std::ifstream("/proc/" + std::to_string(app->pid()) + "/syscall").good())
    GTEST_SKIP() << "this kernel does not show a thread's system call";
  // Nobody reads the app's output and it is full: the main thread blocks in the write of the
  // first answer it gives.
  app->pauseOutput();
  const int output = ::open(("/proc/" + std::to_string(app->pid()) + "/fd/1").c_str(),
                            O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(output, 0);
  const std::string filler(4096, '\n');
  std::size_t filled = 0;
  while (true) {
    auto n = ::write(output, filler.data(), filler.size());
    if (n <= 0)
      break;
    filled += static_cast<std::size_t>(n);
  }
  ASSERT_EQ(errno, EAGAIN);
  ::close(output);
  app->send(R"({"id":1,"call":"VelnorLegacyStore.isFullscreen"})"); // answered on the main queue
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!mainThreadWritesStandardOutput(app->pid())) {
    ASSERT_LT(std::chrono::steady_clock::now(), guard) << "the main thread never blocked";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  app->signal(SIGTERM);
  EXPECT_EQ(app->wait(std::chrono::seconds(60)), 0) << app->standardError();
  EXPECT_NE(app->standardError().find("did not end within 5000 ms"), std::string::npos)
      << app->standardError();
  EXPECT_GT(filled, 0U);
}

TEST_F(AppProcessTest, AnEndIsOverWithinItsGracePeriodWhileATaskOutlastsIt) {
  // A module call that never returns holds a worker: the end waits for it within its bounds,
  // goes on, and cannot join that worker. The watchdog armed as the end began ends the process
  // then, with status 0 and a note that says where the end was.
  struct Ending {
    const char* name;
    int signal; // 0: end of input
  };
  for (const auto& ending : {Ending{"SIGTERM", SIGTERM}, Ending{"end of input", 0}}) {
    SCOPED_TRACE(ending.name);
    auto app = start({}, {{"VELNOR_HOLD_CALL", "VelnorLegacyStore.readCaches"}});
    expectStarted(*app);
    app->send(R"({"id":1,"call":"VelnorLegacyStore.readCaches"})");
    ASSERT_TRUE(app->awaitStandardError("velnor: holding VelnorLegacyStore.readCaches"))
        << app->standardError();

    if (ending.signal != 0)
      app->signal(ending.signal);
    else
      app->closeInput();
    // The grace period is 5 s; the last flush of the defaults gets at most a second more.
    const int status = app->wait(std::chrono::seconds(10));
    ASSERT_NE(status, -1) << "the app was still running 10 s after its end began:\n"
                          << app->standardError();
    EXPECT_EQ(status, 0) << app->standardError();
    EXPECT_NE(app->standardError().find("did not end within 5000 ms of the beginning of its end "
                                        "(it was stopping and joining the app's threads)"),
              std::string::npos)
        << app->standardError();
  }
}

/// True once a thread of the app sits in a write to its standard output or error.
bool aThreadWritesTheOutput(int pid) {
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream syscall(task.path() / "syscall");
    std::string number;
    std::string fd;
    syscall >> number >> fd;
    if (number == std::to_string(SYS_write) && (fd == "0x1" || fd == "0x2"))
      return true;
  }
  return false;
}

TEST_F(AppProcessTest, ASignalEndsTheAppWhoseOutputAndErrorAreOneUnreadPipe) {
  // As with `2>&1` into a reader that stopped: every write to either blocks, the last resort's
  // note among them.
  std::array<int, 2> input{};
  std::array<int, 2> output{};
  ASSERT_EQ(::pipe2(input.data(), O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(output.data(), O_CLOEXEC), 0);
  ::fcntl(output[0], F_SETPIPE_SZ, 4096); // fills sooner; any size does
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
  std::vector<std::string> arguments{VELNOR_BINARY, "--data", data_.string(), "--package",
                                     VELNOR_PACKAGE};
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (auto& argument : arguments)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, VELNOR_BINARY, &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  ::close(output[1]);
  if (!std::ifstream("/proc/" + std::to_string(pid) + "/syscall").good()) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    GTEST_SKIP() << "this kernel does not show a thread's system call";
  }

  std::string requests;
  for (int id = 1; id <= 400; ++id)
    requests += R"({"id":)" + std::to_string(id) + R"(,"os":"state"})" + "\n";
  ASSERT_EQ(::write(input[1], requests.data(), requests.size()),
            static_cast<ssize_t>(requests.size()));
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!aThreadWritesTheOutput(pid)) {
    ASSERT_LT(std::chrono::steady_clock::now(), guard) << "no thread of the app ever blocked";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A blocked answer may leave room for a shorter text (the note): the pipe is filled up to its
  // last byte, so that nothing more fits.
  const int topUp =
      ::open(("/proc/" + std::to_string(pid) + "/fd/1").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(topUp, 0);
  while (::write(topUp, "\n", 1) == 1) {
  }
  EXPECT_EQ(errno, EAGAIN);
  ::close(topUp);

  ::kill(pid, SIGTERM);
  // The grace period is 5 s; the last flush of the defaults gets at most a second more.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int status = 0;
  pid_t waited = 0;
  while ((waited = ::waitpid(pid, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (waited == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  ::close(input[1]);
  ::close(output[0]);
  ASSERT_EQ(waited, pid) << "the app was still running 10 s after SIGTERM";
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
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

namespace {

/// How a flood of requests meets the end: the test ends the app once it has seen `answersFirst`
/// answers of a burst; with a signal, another thread goes on writing requests until the app
/// stops reading.
struct EndingCase {
  const char* name;
  int signal; // 0: the input ends instead
  int answersFirst;
};

void PrintTo(const EndingCase& ending, std::ostream* out) {
  *out << ending.name;
}

class AppEndingTest : public AppProcessTest, public ::testing::WithParamInterface<EndingCase> {};

/// The requests of the flood, by id: device commands, a synchronous call answered on the main
/// queue and calls of two modules' queues.
std::string floodRequest(std::int64_t id, int port) {
  switch (id % 4) {
  case 0:
    return R"({"id":)" + std::to_string(id) + R"(,"os":"state"})";
  case 1:
    return R"({"id":)" + std::to_string(id) + R"(,"call":"OmbrixReactNativeSDK.getBadge"})";
  case 2:
    return R"({"id":)" + std::to_string(id) + R"(,"call":"VelnorWebServer.start","args":[)" +
           std::to_string(port) + "]}";
  default:
    return R"({"id":)" + std::to_string(id) + R"(,"call":"VelnorLegacyStore.isFullscreen"})";
  }
}

/// The flood's burst: requests 1 to kBurst in one write (`send` adds the last newline).
constexpr std::int64_t kBurst = 200;

std::string floodBurst(int port) {
  std::string burst;
  for (std::int64_t id = 1; id <= kBurst; ++id)
    burst += floodRequest(id, port) + "\n";
  burst.pop_back();
  return burst;
}

/// Writes flood requests to the app on a thread of its own: `first` in one piece (when given),
/// then one request after another from id `next` on, for as long as the app reads them.
class FloodWriter {
public:
  FloodWriter(AppProcess& app, int port, std::int64_t next, std::string first = {})
      : app_(app), thread_([this, port, next, first = std::move(first)]() mutable {
          if (!first.empty() && !app_.send(first))
            return;
          while (writing_ && app_.send(floodRequest(next, port)))
            ++next;
        }) {}
  ~FloodWriter() { stop(); }
  FloodWriter(const FloodWriter&) = delete;
  FloodWriter& operator=(const FloodWriter&) = delete;

  /// Stops writing. A write the app does not read never returns, so an app still running is
  /// killed; one that has ended and been waited for is left alone.
  void stop() {
    writing_ = false;
    if (thread_.joinable()) {
      app_.signal(SIGKILL);
      thread_.join();
    }
  }

private:
  AppProcess& app_;
  std::atomic<bool> writing_{true};
  std::thread thread_;
};

/// What the console answers to a request line it reads once the app's end has begun.
bool isEndingError(const boost::json::object& answer) {
  static const boost::json::value ending = {
      {"domain", "JavaScriptHost"},
      {"code", 1},
      {"message", "the app is ending; the request was not run"}};
  const auto* error = answer.if_contains("error");
  return error && *error == ending && answer.size() == 2;
}

/// The app's answers to a flood, as they come after "host started".
class FloodAnswers {
public:
  void take(const boost::json::object& object) {
    const auto* given = object.if_contains("id");
    if (!given || !given->is_int64()) {
      faults_.push_back("no id: " + boost::json::serialize(object));
      return;
    }
    const auto id = given->as_int64();
    ++counts_[id];
    if (isEndingError(object)) {
      firstRefused_ = std::min(firstRefused_, id);
      return;
    }
    ran_.push_back(boost::json::serialize(object));
    lastRan_ = std::max(lastRan_, id);
    // The flood's requests all succeed when they run.
    if (object.contains("error") || object.contains("reject") || object.contains("throw") ||
        (object.contains("ok") && object.at("ok") != true))
      faults_.push_back(boost::json::serialize(object));
  }

  std::size_t answered() const { return counts_.size(); }
  bool anyRan() const { return !ran_.empty(); }

  /// Every answer is the request's success or the ending error, and has an id.
  ::testing::AssertionResult noFaults() const {
    if (faults_.empty())
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << faults_.size() << " wrong answers; the first: " << faults_.front();
  }
  /// No request got two answers.
  ::testing::AssertionResult eachAnsweredOnce() const {
    for (const auto& [id, count] : counts_)
      if (count != 1)
        return ::testing::AssertionFailure()
               << "id " << id << " was answered " << count << " times";
    return ::testing::AssertionSuccess();
  }
  /// Every answer is the ending error: no request ran.
  ::testing::AssertionResult noneRan() const {
    if (ran_.empty())
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << ran_.size() << " of " << counts_.size()
           << " answered requests ran instead of getting the ending error; the first answer: "
           << ran_.front();
  }

  /// The console reads requests in the order of their ids, so none that ran may come after one
  /// that got the ending error: once the end has begun, no request starts.
  ::testing::AssertionResult noneRanAfterTheEndBegan() const {
    if (lastRan_ < firstRefused_)
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "request " << lastRan_ << " ran though request "
                                         << firstRefused_ << " before it got the ending error";
  }
  std::size_t ranCount() const { return ran_.size(); }

private:
  std::map<std::int64_t, int> counts_;
  std::int64_t firstRefused_ = std::numeric_limits<std::int64_t>::max();
  std::int64_t lastRan_ = std::numeric_limits<std::int64_t>::min();
  std::vector<std::string> ran_;
  std::vector<std::string> faults_;
};

/// One round of the flood against an app whose "host started" was read: a burst of requests,
/// and the end as `ending` says once `answersFirst` answers came; then the orderly end is checked.
void floodToTheEnd(AppProcess& app, const EndingCase& ending) {
  // Written at once before the end; with a signal, more requests come for as long as the app
  // reads, while an end of input comes after the burst.
  const int port = freePort();
  ASSERT_TRUE(app.send(floodBurst(port)));
  std::optional<FloodWriter> writer;
  if (ending.signal != 0)
    writer.emplace(app, port, kBurst + 1);

  FloodAnswers answers;
  for (int seen = 0; seen < ending.answersFirst;) {
    auto object = app.nextObject();
    ASSERT_TRUE(object) << app.standardError();
    if (object->contains("id")) {
      answers.take(*object);
      ++seen;
    }
  }
  if (ending.signal != 0)
    app.signal(ending.signal);
  else
    app.closeInput();
  std::istringstream rest(app.remainingOutput(std::chrono::seconds(60)));
  for (std::string line; std::getline(rest, line);)
    if (line.starts_with("{"))
      answers.take(boost::json::parse(line).as_object());
  const int status = app.wait(std::chrono::seconds(60));
  writer.reset();

  ASSERT_EQ(status, 0) << app.standardError();
  EXPECT_EQ(app.standardError().find("did not end"), std::string::npos) << app.standardError();
  EXPECT_TRUE(answers.noFaults());
  ASSERT_TRUE(answers.eachAnsweredOnce());
  EXPECT_GE(answers.answered(), static_cast<std::size_t>(ending.answersFirst));
}

TEST_P(AppEndingTest, AFloodOfRequestsMeetsAnOrderlyEnd) {
  // The end races the console in a different place each round; a fault in one round of twenty
  // shows in nearly every run of the test.
  constexpr int kRounds = 25;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto app = start();
    expectStarted(*app);
    ASSERT_NO_FATAL_FAILURE(floodToTheEnd(*app, GetParam()));
  }
}

/// N of the app's "velnor: threads at exit: N" line on standard error; absent without one.
std::optional<int> threadsAtExit(const std::string& log) {
  static const std::string prefix = "velnor: threads at exit: ";
  const auto at = log.find(prefix);
  if (at == std::string::npos || (at > 0 && log[at - 1] != '\n'))
    return std::nullopt;
  try {
    return std::stoi(log.substr(at + prefix.size()));
  } catch (const std::logic_error&) {
    return std::nullopt;
  }
}

TEST_P(AppEndingTest, NoThreadOfTheAppIsAliveWhenItsMainReturns) {
  // Whether a thread the end does not wait for is still alive when main returns depends on
  // the moment: several rounds.
  constexpr int kRounds = 10;
  for (int round = 0; round < kRounds && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto app = start({}, {{"VELNOR_REPORT_THREADS_AT_EXIT", "1"}});
    expectStarted(*app);
    ASSERT_NO_FATAL_FAILURE(floodToTheEnd(*app, GetParam()));
    const auto& log = app->standardError();
    const auto threads = threadsAtExit(log);
    ASSERT_TRUE(threads)
        << "with VELNOR_REPORT_THREADS_AT_EXIT=1 the app wrote no \"velnor: threads at exit: N\" "
           "line when its main returned; its standard error:\n"
        << log;
    EXPECT_EQ(*threads, 0) << "threads of the app other than the main thread still alive when "
                              "its main returned; its standard error:\n"
                           << log;
  }
}

INSTANTIATE_TEST_SUITE_P(Endings, AppEndingTest,
                         ::testing::Values(EndingCase{"SigtermAtOnce", SIGTERM, 0},
                                           EndingCase{"SigtermAfterAFewAnswers", SIGTERM, 5},
                                           EndingCase{"SigintInTheMidst", SIGINT, 60},
                                           EndingCase{"EndOfInputInTheMidst", 0, 30}),
                         [](const auto& info) { return std::string(info.param.name); });

/// A point of the app's start-up at which its test seam makes it end: it sends itself SIGTERM
/// there and holds start-up until its end has begun.
struct StartUpPoint {
  const char* name;
  const char* point; // the value of VELNOR_END_AT_STARTUP_POINT
  // Whether the console's reader runs before the point: requests it read before the end began
  // may run then, but none read after.
  bool readerRunsBefore;
};

void PrintTo(const StartUpPoint& point, std::ostream* out) {
  *out << point.point;
}

class AppEndingAtStartUpTest : public AppProcessTest,
                               public ::testing::WithParamInterface<StartUpPoint> {};

TEST_P(AppEndingAtStartUpTest, AnEndThatBeginsDuringStartUpRunsNoRequestFromThenOn) {
  // Requests meet the start-up at a different moment each round.
  constexpr int kRounds = 5;
  const std::string point = GetParam().point;
  for (int round = 0; round < kRounds && !HasFailure(); ++round) {
    SCOPED_TRACE("start-up point " + point + ", round " + std::to_string(round));
    auto app = start({}, {{"VELNOR_END_AT_STARTUP_POINT", point}});
    // The burst is on its way before the app started, and more come for as long as it reads.
    const int port = freePort();
    FloodWriter writer(*app, port, kBurst + 1, floodBurst(port));
    ASSERT_NO_FATAL_FAILURE(expectStarted(*app));

    FloodAnswers answers;
    bool endedByTheTest = false;
    while (auto object = app->nextObject(std::chrono::seconds(60))) {
      answers.take(*object);
      // An app that runs requests here did not begin its end at the point; the test ends it
      // itself, so that the answers are told at once rather than after the hang guard.
      const bool endDidNotBegin =
          GetParam().readerRunsBefore
              ? !answers.noneRanAfterTheEndBegan() || answers.ranCount() > kBurst
              : answers.anyRan();
      if (endDidNotBegin && !endedByTheTest) {
        app->signal(SIGTERM);
        endedByTheTest = true;
      }
    }
    const int status = app->wait(std::chrono::seconds(60));
    writer.stop();

    EXPECT_TRUE(GetParam().readerRunsBefore ? answers.noneRanAfterTheEndBegan() : answers.noneRan())
        << "the app was to begin its end at start-up point " << point
        << (endedByTheTest ? ", but it ran requests, and the test ended it itself with SIGTERM"
                           : "");
    EXPECT_TRUE(answers.noFaults());
    EXPECT_TRUE(answers.eachAnsweredOnce());
    if (endedByTheTest)
      continue; // the test's own signal ended the app: how it ended tells nothing of the point
    const std::string ending =
        status == -1 ? "the app did not end, though its end was to begin at start-up point " + point
                     : "the app's exit status";
    EXPECT_EQ(status, 0) << ending << "; its standard error:\n" << app->standardError();
    EXPECT_EQ(app->standardError().find("did not end"), std::string::npos)
        << "an orderly end: " << app->standardError();
  }
}

INSTANTIATE_TEST_SUITE_P(StartUp, AppEndingAtStartUpTest,
                         ::testing::Values(StartUpPoint{"Launch", "launch", false},
                                           StartUpPoint{"HostStarted", "host-started", false},
                                           StartUpPoint{"HostReading", "host-reading", true},
                                           StartUpPoint{"Active", "active", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppProcessTest, OneAppRunsOnADataFolderAndAKilledOneLeavesItFree) {
  auto running = start();
  expectStarted(*running);
  running->send(R"({"id":1,"call":"OmbrixReactNativeSDK.setBadge","args":[4]})");
  ASSERT_TRUE(running->answerTo(1));

  // What the folder holds, file by file, with sizes and change times.
  const auto snapshot = [this] {
    std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> files;
    for (const auto& entry : fs::recursive_directory_iterator(data_))
      files[entry.path().string()] = {entry.is_regular_file() ? entry.file_size() : 0,
                                      entry.last_write_time()};
    return files;
  };
  // The running app is held still, so that whatever changes in the folder is the second app's.
  running->signal(SIGSTOP);
  while (processState(running->pid()) != 'T')
    std::this_thread::yield();
  const auto before = snapshot();
  auto second = start();
  EXPECT_EQ(second->wait(), 2);
  EXPECT_NE(second->standardError().find("velnor: the data folder \"" + data_.string() +
                                         "\" is in use by another running app"),
            std::string::npos)
      << second->standardError();
  EXPECT_EQ(second->remainingOutput(), "") << "the second app never started its console";
  EXPECT_EQ(snapshot(), before) << "the second app changed nothing in the folder";
  running->signal(SIGCONT);

  running->send(R"({"id":2,"os":"state"})");
  ASSERT_TRUE(running->answerTo(2)) << "the running app goes on";
  running->signal(SIGKILL);
  running->wait();

  auto restarted = start();
  expectStarted(*restarted);
  restarted->send(R"({"id":1,"call":"OmbrixReactNativeSDK.getBadge"})");
  auto badge = restarted->answerTo(1);
  ASSERT_TRUE(badge) << restarted->standardError();
  EXPECT_EQ(badge->at("resolve"), 4) << "the killed app's change survived";
  restarted->closeInput();
  EXPECT_EQ(restarted->wait(), 0);
}

} // namespace
