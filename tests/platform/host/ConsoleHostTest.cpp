// The console host: how requests become module calls and how answers and events are written.
#include "platform/host/ConsoleHost.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/WorkInFlight.h"
#include "platform/host/ConsoleWriter.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>
#include <mutex>
#include <sstream>

namespace {

using namespace platform;
namespace json = boost::json;

// A module named Echo with one function for each outcome: a synchronous return, a throw, an async
// resolve, a reject with a code and message, a reject with an Error, and an event sent before
// resolving.
class EchoModule : public Module {
public:
  using Module::Module;
  ModuleDefinition definition() override {
    return ModuleDefinition()
        .name("Echo")
        .function("now", [](std::string text) { return text; })
        .function("boom",
                  []() -> Value {
                    // A thrown ErrorException is answered under a "throw" key with its domain,
                    // code and message.
                    throw ErrorException(Error{"Echo", 1, "炸了", {}});
                  })
        .asyncFunction("later", [](std::int64_t n, const Promise& p) { p.resolve(n * 2); })
        .asyncFunction("deny", [](const Promise& p) { p.reject("E_DENY", "denied"); })
        .asyncFunction("fail",
                       [](const Promise& p) {
                         p.reject(Error{"Echo", 7, "bad", {}});
                       })
        .asyncFunction("shout", [this](const Promise& p) {
          // The event is sent before the promise resolves, so it is already written once the
          // call's answer has been waited for.
          sendEvent("onShout", Dictionary{{Value("loud"), Value(true)}});
          p.resolve();
        });
  }
};

// Parses every line the shared console writer emits into a JSON object. The mutex guards the list
// because the sink may run from work in flight while the test reads it.
class ConsoleHostTest : public ::testing::Test {
protected:
  void SetUp() override {
    ConsoleWriter::shared().setSink([this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(json::parse(line).as_object());
    });
    HostStartRequest request;
    request.moduleName = "main";
    request.bundleURL = "http://localhost:8081/x.bundle";
    request.moduleClasses = {moduleClass<EchoModule>("EchoModule")};
    // The host writes its start line but reads no input. Each test feeds request lines through
    // handleLine or serve.
    host_.startWithoutReader(request);
  }
  // The writer is shared, so the sink that captures into this fixture must be cleared before the
  // fixture is destroyed.
  void TearDown() override { ConsoleWriter::shared().setSink(nullptr); }

  // Waits for all work in flight to finish, ignoring a timeout. Then it returns the first line
  // whose id matches, or an empty object when none does.
  json::object answer(std::int64_t id) {
    WorkInFlight::waitForIdle(std::chrono::seconds(10));
    std::lock_guard lock(mutex_);
    for (const auto& line : lines_)
      if (const auto* given = line.if_contains("id"); given && *given == id)
        return line;
    return {};
  }

  ConsoleHost host_;
  std::mutex mutex_;
  std::vector<json::object> lines_;
};

TEST_F(ConsoleHostTest, OnceTheEndHasBegunNoRequestRunsAndEachGetsTheEndingError) {
  host_.handleLine(R"({"id":1,"call":"Echo.later","args":[1]})");
  EXPECT_EQ(answer(1), (json::object{{"id", 1}, {"resolve", 2}}));

  // From here on, every request gets the host's ending error, code 1, whether it is a known call,
  // an os command or an unknown module.
  host_.stopTakingRequests();
  const std::vector<std::string> refused = {
      R"({"id":2,"call":"Echo.shout"})", R"({"id":3,"call":"Echo.now","args":["x"]})",
      R"({"id":4,"os":"state"})", R"({"id":5,"call":"Nobody.there"})"};
  for (const auto& line : refused)
    host_.handleLine(line);
  EXPECT_TRUE(WorkInFlight::waitForIdle(std::chrono::seconds(10)));
  std::lock_guard lock(mutex_);
  // The refusals are expected to be the last four lines, in the order they were sent.
  std::vector<json::object> after(lines_.end() - static_cast<std::ptrdiff_t>(refused.size()),
                                  lines_.end());
  for (std::size_t i = 0; i < refused.size(); ++i)
    EXPECT_EQ(after[i], (json::object{{"id", static_cast<std::int64_t>(i) + 2},
                                      {"error",
                                       {{"domain", ConsoleHost::kErrorDomain},
                                        {"code", 1},
                                        {"message", ConsoleHost::kEndingMessage}}}}))
        << refused[i];
  // No event line appears, which shows that Echo.shout never ran.
  for (const auto& line : lines_)
    EXPECT_FALSE(line.contains("event")) << "Echo.shout did not run";
}

TEST_F(ConsoleHostTest, AnnouncesTheStart) {
  std::lock_guard lock(mutex_);
  ASSERT_FALSE(lines_.empty());
  EXPECT_EQ(lines_[0], (json::object{{"host", "started"},
                                     {"component", "main"},
                                     {"bundleURL", "http://localhost:8081/x.bundle"}}));
}

// Answers are matched by id, which may also be text, as with "four". Synchronous and asynchronous
// answers use "return", "throw", "resolve" and "reject" keys.
TEST_F(ConsoleHostTest, CallsAnswerByTheirId) {
  host_.handleLine(R"({"id":1,"call":"Echo.now","args":["hi"]})");
  host_.handleLine(R"({"id":2,"call":"Echo.boom"})");
  host_.handleLine(R"({"id":3,"call":"Echo.later","args":[21]})");
  host_.handleLine(R"({"id":"four","call":"Echo.deny","args":[]})");
  host_.handleLine(R"({"id":5,"call":"Echo.fail","args":[]})");
  EXPECT_EQ(answer(1), (json::object{{"id", 1}, {"return", "hi"}}));
  EXPECT_EQ(
      answer(2),
      (json::object{{"id", 2}, {"throw", {{"domain", "Echo"}, {"code", 1}, {"message", "炸了"}}}}));
  EXPECT_EQ(answer(3), (json::object{{"id", 3}, {"resolve", 42}}));
  WorkInFlight::waitForIdle(std::chrono::seconds(10));
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(lines_.begin(), lines_.end(),
                           [](const auto& l) { return l.contains("id") && l.at("id") == "four"; });
    ASSERT_NE(it, lines_.end());
    EXPECT_EQ(it->at("reject"), (json::object{{"code", "E_DENY"}, {"message", "denied"}}));
  }
  EXPECT_EQ(answer(5).at("reject"),
            (json::object{{"domain", "Echo"}, {"code", 7}, {"message", "bad"}}));
}

TEST_F(ConsoleHostTest, EventsCarryModuleAndBody) {
  host_.handleLine(R"({"id":1,"call":"Echo.shout","args":[]})");
  answer(1);
  std::lock_guard lock(mutex_);
  auto it =
      std::find_if(lines_.begin(), lines_.end(), [](const auto& l) { return l.contains("event"); });
  ASSERT_NE(it, lines_.end());
  EXPECT_EQ(*it,
            (json::object{{"event", "onShout"}, {"module", "Echo"}, {"body", {{"loud", true}}}}));
}

// Text or 1.5 for an int64 parameter, or a missing argument, is reported under the host's error
// domain, not as the function's throw or reject.
TEST_F(ConsoleHostTest, WrongArgumentsAreTheHostsError) {
  host_.handleLine(R"({"id":1,"call":"Echo.later","args":["x"]})");
  host_.handleLine(R"({"id":2,"call":"Echo.later","args":[1.5]})");
  host_.handleLine(R"({"id":3,"call":"Echo.now","args":[]})");
  for (int id : {1, 2, 3}) {
    auto line = answer(id);
    ASSERT_TRUE(line.contains("error")) << id;
    EXPECT_EQ(line.at("error").at("domain"), ConsoleHost::kErrorDomain);
  }
}

// The reader is limited to 64 bytes, so the 100 brackets are too long. The refusal has a null id
// because no request could be read, and its message names the limit. The next line is then
// answered normally.
TEST_F(ConsoleHostTest, ALineOverTheLimitIsTheHostsErrorAndTheNextLineIsServed) {
  std::istringstream input(std::string(100, '[') + "\n" +
                           R"({"id":1,"call":"Echo.now","args":["hi"]})" + "\n");
  ConsoleLineReader reader(ConsoleLineReader::fromStream(input), 64);
  host_.serve(reader);
  std::lock_guard lock(mutex_);
  ASSERT_EQ(lines_.size(), 3U) << "the start, the refusal, the answer";
  EXPECT_TRUE(lines_[1].at("id").is_null());
  const auto& error = lines_[1].at("error").as_object();
  EXPECT_EQ(error.at("domain"), ConsoleHost::kErrorDomain);
  EXPECT_NE(std::string(error.at("message").as_string()).find("64 bytes"), std::string::npos);
  EXPECT_EQ(lines_[2], (json::object{{"id", 1}, {"return", "hi"}}));
}

} // namespace
