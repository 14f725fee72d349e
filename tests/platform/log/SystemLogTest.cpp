/*
 * Checks that SystemLog gives each LogType its own syslog priority, that entries carry the
 * expected ident and prefixed text, and that plainLog writes to stderr with no line starting with
 * a brace. For each SystemLogTest, SetUp installs a capturing sink and TearDown removes it. While
 * the sink is installed, entries land in a mutex-guarded vector instead of syslog, and tests read
 * a copy of it through entries().
 */
#include "platform/log/SystemLog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <string>
#include <syslog.h>
#include <vector>

namespace platform {
namespace {

struct Entry {
  int priority;
  std::string ident;
  std::string text;
};

/// Captures what the system log would write while a test runs.
class SystemLogTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The sink may be called from whichever thread logs, so it copies the string views into owned
    // strings under the lock rather than keeping the views past the call.
    SystemLog::setSinkForTesting(
        [this](int priority, std::string_view ident, std::string_view text) {
          std::lock_guard lock(mutex_);
          entries_.push_back({priority, std::string(ident), std::string(text)});
        });
  }
  // Removing the sink after each test keeps later tests from writing into a fixture that no longer
  // exists.
  void TearDown() override { SystemLog::setSinkForTesting(nullptr); }

  // Returns a copy taken under the lock, so assertions never read the vector while a late entry is
  // being appended.
  std::vector<Entry> entries() {
    std::lock_guard lock(mutex_);
    return entries_;
  }

private:
  std::mutex mutex_;
  std::vector<Entry> entries_;
};

TEST_F(SystemLogTest, EachTypeHasItsOwnPriority) {
  const std::vector<std::pair<LogType, int>> cases = {
      {LogType::debug, LOG_DEBUG}, {LogType::info, LOG_INFO},  {LogType::defaultType, LOG_NOTICE},
      {LogType::error, LOG_ERR},   {LogType::fault, LOG_CRIT},
  };
  SystemLog log("com.ombrix.sdk", "OmbrixSDK");
  for (const auto& [type, priority] : cases)
    log.log(type, "message");

  const auto captured = entries();
  ASSERT_EQ(captured.size(), cases.size());
  // The set holds every captured priority. With five cases, a size of five proves that no two
  // types share a priority.
  std::set<int> distinct;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(captured[i].priority, cases[i].second);
    // The static mapping must agree with the priority that was actually written for the same type.
    EXPECT_EQ(SystemLog::priority(cases[i].first), cases[i].second);
    distinct.insert(captured[i].priority);
  }
  EXPECT_EQ(distinct.size(), cases.size());
}

TEST_F(SystemLogTest, EntriesCarryIdentAndCategory) {
  SystemLog log("com.ombrix.sdk", "OmbrixSDK");
  EXPECT_EQ(log.subsystem(), "com.ombrix.sdk");
  EXPECT_EQ(log.category(), "OmbrixSDK");
  // A message that already starts with a bracketed category still gets the category prefix, so the
  // expected text holds it twice.
  log.log(LogType::info, "[OmbrixSDK] ℹ️ [INFO] hello [Store.src:42]");
  // An empty message still produces an entry: the category prefix followed by a single space.
  log.log(LogType::error, "");

  const auto captured = entries();
  ASSERT_EQ(captured.size(), 2u);
  EXPECT_EQ(captured[0].ident, "com.ombrix.sdk");
  EXPECT_EQ(captured[0].text, "[OmbrixSDK] [OmbrixSDK] ℹ️ [INFO] hello [Store.src:42]");
  EXPECT_EQ(captured[1].text, "[OmbrixSDK] ");
}

TEST_F(SystemLogTest, AnotherSubsystemIsNamedInTheEntry) {
  SystemLog("com.example.other", "Net").log(LogType::info, "up");
  const auto captured = entries();
  ASSERT_EQ(captured.size(), 1u);
  // The ident stays the default subsystem used by the other tests. The other subsystem and its
  // category are written into the text instead, as "[subsystem] [category] ".
  EXPECT_EQ(captured[0].ident, "com.ombrix.sdk");
  EXPECT_EQ(captured[0].text, "[com.example.other] [Net] up");
}

TEST_F(SystemLogTest, WithoutASinkEntriesGoToSyslogWithoutFailing) {
  SystemLog::setSinkForTesting(nullptr);
  SystemLog("com.ombrix.sdk", "Test").log(LogType::debug, "platform log test entry");
  // Logging without a sink must not throw and must capture nothing. The test does not check what
  // reaches syslog.
  EXPECT_TRUE(entries().empty());
}

TEST(PlainLogTest, LinesNeverStartWithABrace) {
  // A line that starts with a brace gets one leading space, and braces elsewhere are untouched. A
  // newline is appended unless the message already ends with one, so an empty message yields a
  // lone newline.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain message", "plain message\n"},
      {"{\"id\":1}", " {\"id\":1}\n"},
      {"first\n{second}\nthird {x}", "first\n {second}\nthird {x}\n"},
      {"", "\n"},
      {"ends with newline\n", "ends with newline\n"},
  };
  for (const auto& [message, expected] : cases) {
    SCOPED_TRACE(message);
    ::testing::internal::CaptureStderr();
    plainLog(message);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), expected);
  }
}

} // namespace
} // namespace platform
