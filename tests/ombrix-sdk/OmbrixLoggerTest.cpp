/*
 * Exercises OmbrixLogger end to end: the level table, the console line format in local time,
 * filtering by threshold, routing to the console, the system log and the callback, error-value
 * texts, the mode presets, the category helpers, the performance timers and concurrent writes.
 * Console output is taken from standard error with gtest's capture, system-log calls through
 * SystemLogRecorder's sink, and callback messages through testing::LogRecorder. The fixture resets
 * the logger before and after each test, so one test's settings never reach the next. The initial*
 * values are read during static initialization, before any test body runs.
 */
#include "ombrix-sdk/OmbrixLogger.h"

#include "ombrix-sdk/OmbrixError.h"
#include "tests/ombrix-sdk/LoggerLocationCases.h"
#include "tests/ombrix-sdk/SdkTestSupport.h"

#include <cstdlib>
#include <ctime>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <regex>
#include <syslog.h>
#include <thread>

namespace ombrix {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Level = OmbrixLogger::LogLevel;

// Read before any test changes them: what a new process starts with.
const Level initialLevel = OmbrixLogger::logLevel();
const bool initialConsole = OmbrixLogger::isConsoleEnabled();
const bool initialSystemLog = OmbrixLogger::isSystemLogEnabled();
// A callback counts as set when the stored std::function converts to true; the same test is used
// again in SwitchOperationsSetTheSettings.
const bool initialCallback = static_cast<bool>(OmbrixLogger::logCallback());

/// Collects what reaches the system log while it exists.
class SystemLogRecorder {
public:
  // One sink call. The ident and text arrive as string_views and are copied into owned strings, so
  // an entry keeps its text after the call returns.
  struct Entry {
    int priority;
    std::string ident;
    std::string text;
  };

  // The sink captures `this`, so the recorder must outlive any logging that can reach the sink and
  // must stay where it was built. The destructor hands nullptr back to setSinkForTesting to remove
  // it.
  SystemLogRecorder() {
    platform::SystemLog::setSinkForTesting(
        [this](int priority, std::string_view ident, std::string_view text) {
          // Loggers on several threads can call the sink at once, so every push happens under the
          // mutex.
          std::lock_guard lock(mutex_);
          entries_.push_back({priority, std::string(ident), std::string(text)});
        });
  }
  ~SystemLogRecorder() { platform::SystemLog::setSinkForTesting(nullptr); }

  // Returns a copy made under the lock, so callers read it without holding the mutex.
  std::vector<Entry> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  // Only the text of each entry, in arrival order, for tests that ignore priority and ident.
  std::vector<std::string> texts() const {
    std::vector<std::string> texts;
    for (const auto& entry : entries())
      texts.push_back(entry.text);
    return texts;
  }

private:
  // Mutable so that the const accessors can lock it.
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

/// Runs `action` and returns what it wrote to standard error (the logger's console).
template <class Action> std::string consoleOutput(Action action) {
  ::testing::internal::CaptureStderr();
  // Anything `action` writes to standard error between the start and the end of the capture is
  // returned as one string.
  action();
  return ::testing::internal::GetCapturedStderr();
}

class OmbrixLoggerTest : public ::testing::Test {
protected:
  // Resetting on both sides keeps each test independent of the order in which tests run.
  void SetUp() override { testing::resetLoggerToDefaults(); }
  void TearDown() override { testing::resetLoggerToDefaults(); }
};

// A plain TEST with no fixture; it only compares the values captured at static initialization,
// before any reset or setter ran.
TEST(OmbrixLoggerDefaults, NewProcessStartsAtInfoWithConsoleOnly) {
  EXPECT_EQ(initialLevel, Level::info);
  EXPECT_TRUE(initialConsole);
  EXPECT_FALSE(initialSystemLog);
  EXPECT_FALSE(initialCallback);
}

// Expected facts for one level: the enum value, its integer, its name, its emoji bytes and its
// system-log type.
struct LevelRow {
  Level level;
  int value;
  const char* name;
  const char* emojiBytes;
  platform::LogType systemLogType;
};

TEST(OmbrixLoggerLevels, TableOfNamesEmojiAndSystemLogTypes) {
  const LevelRow rows[] = {
      {Level::verbose, 0, "VERBOSE", "\xF0\x9F\x92\xAC", platform::LogType::debug},
      {Level::debug, 1, "DEBUG", "\xF0\x9F\x94\x8D", platform::LogType::debug},
      {Level::info, 2, "INFO", "\xE2\x84\xB9\xEF\xB8\x8F", platform::LogType::info},
      {Level::warning, 3, "WARNING", "\xE2\x9A\xA0\xEF\xB8\x8F", platform::LogType::defaultType},
      {Level::error, 4, "ERROR", "\xE2\x9D\x8C", platform::LogType::error},
      {Level::none, 5, "NONE", "", platform::LogType::fault},
  };
  // Asserting the count first stops the test before the loop could index allLevels past its end.
  ASSERT_EQ(std::size(rows), OmbrixLogger::allLevels.size());
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const auto& row = rows[i];
    SCOPED_TRACE(row.name);
    EXPECT_EQ(OmbrixLogger::allLevels[i], row.level);
    // The integer must match the declaration order, and levelFromValue must map it back to the
    // same level.
    EXPECT_EQ(static_cast<int>(row.level), row.value);
    EXPECT_EQ(OmbrixLogger::levelFromValue(row.value), row.level);
    EXPECT_EQ(OmbrixLogger::name(row.level), row.name);
    EXPECT_EQ(OmbrixLogger::emoji(row.level), row.emojiBytes);
    EXPECT_EQ(OmbrixLogger::systemLogType(row.level), row.systemLogType);
  }
  // Only 0 through 5 map to a level; values just outside that range give nullopt.
  EXPECT_EQ(OmbrixLogger::levelFromValue(-1), std::nullopt);
  EXPECT_EQ(OmbrixLogger::levelFromValue(6), std::nullopt);
}

TEST_F(OmbrixLoggerTest, ConsoleLineHasLocalTimeStampPrefixLevelMessageAndLocation) {
  // A zone eight hours east of UTC, so a UTC time stamp would show.
  const char* previousZone = std::getenv("TZ");
  // The variable's text is copied before setenv runs, because setenv may replace the storage that
  // getenv's pointer refers to.
  const std::string savedZone = previousZone ? previousZone : "";
  ::setenv("TZ", "XST-8", 1);
  ::tzset();

  // The current time is read right after logging, so the stamp and `now` differ by less than the
  // tolerance below.
  const auto output = consoleOutput([] { testing::warnFromStoreSource(); });
  const std::time_t now = std::time(nullptr);

  // The zone is restored before any ASSERT can return early, so a failure here cannot leave the
  // other tests in the shifted zone.
  if (previousZone)
    ::setenv("TZ", savedZone.c_str(), 1);
  else
    ::unsetenv("TZ");

  // regex_match must cover the whole output, so exactly one line is allowed: group 1 is the date
  // and time to the second, then three millisecond digits, and group 2 holds the rest without the
  // newline.
  const std::regex line(R"(^(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})\.\d{3} (.*)\n$)");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(output, match, line)) << output;
  // After the stamp come the SDK prefix, the level's emoji, the level tag, the message and the
  // location, which is the helper's file name and line with no directory.
  EXPECT_EQ(match[2].str(), "[OmbrixSDK] \xE2\x9A\xA0\xEF\xB8\x8F [WARNING] x [Store.src:42]");

  std::tm stamp{};
  // strptime fills only the fields; the zone does not enter the parse, so the stamp's local
  // wall-clock reading is what timegm then sees.
  ASSERT_NE(::strptime(match[1].str().c_str(), "%Y-%m-%d %H:%M:%S", &stamp), nullptr);
  // The stamp read back as UTC is eight hours ahead of the real UTC time.
  const auto stampAsUTC = ::timegm(&stamp);
  // With UTC at 10:00:00 the stamp shows 18:00:00; timegm reads that as UTC and gives now + 28800
  // s. The 5 s tolerance covers the delay and the dropped milliseconds.
  EXPECT_NEAR(static_cast<double>(stampAsUTC - now), 8 * 3600.0, 5.0);
  ::tzset();
}

TEST_F(OmbrixLoggerTest, DefaultsPrintInfoAndAboveToConsoleOnly) {
  SystemLogRecorder systemLog;
  const auto output = consoleOutput([] {
    OmbrixLogger::verbose("v");
    OmbrixLogger::debug("d");
    OmbrixLogger::info("i");
    OmbrixLogger::warning("w");
    OmbrixLogger::error("e");
  });
  // Each search includes the brackets around the message, so a lone letter elsewhere in a line
  // cannot match.
  EXPECT_EQ(output.find("] v ["), std::string::npos);
  EXPECT_EQ(output.find("] d ["), std::string::npos);
  EXPECT_NE(output.find("[INFO] i ["), std::string::npos);
  EXPECT_NE(output.find("[WARNING] w ["), std::string::npos);
  EXPECT_NE(output.find("[ERROR] e ["), std::string::npos);
  // The three surviving levels must be three lines in all, so nothing else was printed.
  EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 3);
  EXPECT_THAT(systemLog.entries(), IsEmpty());
}

// Each threshold is tried against each level that can be emitted. A message is kept when its
// integer is at least the threshold's: at warning (3), info (2) is dropped and error (4) is kept,
// and none (5) drops all.
TEST_F(OmbrixLoggerTest, MessagesBelowTheLevelAreDropped) {
  for (const auto threshold : OmbrixLogger::allLevels) {
    for (const auto level :
         {Level::verbose, Level::debug, Level::info, Level::warning, Level::error}) {
      // A fresh recorder each round, so the count checked is only this round's message.
      testing::LogRecorder recorder;
      OmbrixLogger::setLogLevel(threshold);
      switch (level) {
      case Level::verbose:
        OmbrixLogger::verbose("m");
        break;
      case Level::debug:
        OmbrixLogger::debug("m");
        break;
      case Level::info:
        OmbrixLogger::info("m");
        break;
      case Level::warning:
        OmbrixLogger::warning("m");
        break;
      // Only error is left in the list, so the default branch stands for it.
      default:
        OmbrixLogger::error("m");
        break;
      }
      const bool kept = static_cast<int>(level) >= static_cast<int>(threshold);
      EXPECT_EQ(recorder.messages().size(), kept ? 1u : 0u)
          << OmbrixLogger::name(level) << " at threshold " << OmbrixLogger::name(threshold);
    }
  }
}

TEST_F(OmbrixLoggerTest, CallbackGetsMessageAndLocationWithBothOutputsOff) {
  SystemLogRecorder systemLog;
  testing::LogRecorder recorder;
  // Only the system log is switched off here, yet the console output must be empty, so a
  // LogRecorder built without the console argument is what keeps the console silent.
  OmbrixLogger::setIsSystemLogEnabled(false);
  const auto output = consoleOutput([] { testing::warnFromStoreSource(); });
  EXPECT_EQ(output, "");
  const auto messages = recorder.messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].level, Level::warning);
  EXPECT_EQ(messages[0].message, "x");
  EXPECT_EQ(messages[0].location, "Store.src:42");
  EXPECT_THAT(systemLog.entries(), IsEmpty());
}

// When the path contains no slash, the location is the whole file name plus the line.
TEST_F(OmbrixLoggerTest, LocationOfAPathWithoutSlashIsTheWholeName) {
  testing::LogRecorder recorder;
  testing::infoFromBareFile();
  ASSERT_EQ(recorder.messages().size(), 1u);
  EXPECT_EQ(recorder.messages()[0].location, "Bare.src:7");
}

// With an empty message, the blank after the level tag and the blank before the location meet,
// leaving two spaces.
TEST_F(OmbrixLoggerTest, EmptyMessageLeavesTwoBlanksBeforeTheLocation) {
  const auto output = consoleOutput([] { testing::infoEmptyFromStoreSource(); });
  EXPECT_NE(output.find("[OmbrixSDK] \xE2\x84\xB9\xEF\xB8\x8F [INFO]  [Store.src:42]\n"),
            std::string::npos)
      << output;
}

TEST_F(OmbrixLoggerTest, LinesAreNeverJSONObjects) {
  // Even text shaped like JSON gets the time-stamp prefix, so a line never begins with a brace.
  const auto output = consoleOutput([] { OmbrixLogger::info("{\"looks\":\"like json\"}"); });
  ASSERT_FALSE(output.empty());
  EXPECT_NE(output.front(), '{');
}

TEST_F(OmbrixLoggerTest, SystemLogGetsTheLineWithoutTimeStampAtTheLevelsPriority) {
  SystemLogRecorder systemLog;
  testing::LogRecorder recorder;
  // The recorder leaves the system log off, so it is switched on here for this test.
  OmbrixLogger::setIsSystemLogEnabled(true);
  testing::warnFromStoreSource();
  OmbrixLogger::error("boom");
  const auto entries = systemLog.entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].ident, "com.ombrix.sdk");
  // Warning maps to the default system-log type, which the sink receives as LOG_NOTICE, and error
  // arrives as LOG_ERR.
  EXPECT_EQ(entries[0].priority, LOG_NOTICE);
  // The text is pinned exactly: it carries no time stamp and starts with the SDK prefix twice.
  EXPECT_EQ(entries[0].text,
            "[OmbrixSDK] [OmbrixSDK] \xE2\x9A\xA0\xEF\xB8\x8F [WARNING] x [Store.src:42]");
  EXPECT_EQ(entries[1].priority, LOG_ERR);
}

TEST_F(OmbrixLoggerTest, LevelNoneDropsEvenErrors) {
  testing::LogRecorder recorder;
  OmbrixLogger::setLogLevel(Level::none);
  OmbrixLogger::error("e");
  // Both error overloads are filtered, the plain message and the one with an error value.
  OmbrixLogger::error(OmbrixError::timeout, "m");
  EXPECT_THAT(recorder.messages(), IsEmpty());
}

TEST_F(OmbrixLoggerTest, ErrorValueIsLoggedWithOrWithoutAMessage) {
  testing::LogRecorder recorder;
  OmbrixLogger::error(OmbrixError::timeout);
  OmbrixLogger::error(OmbrixError::timeout, "保存失败");
  OmbrixLogger::error(platform::Error{"Other", 3, "went wrong", {}}, "m");
  // An error value alone logs its description, and a message with it gives "message: description".
  // A platform::Error uses its third field, so the third line ends in "went wrong".
  EXPECT_THAT(recorder.texts(), ElementsAre("操作超时", "保存失败: 操作超时", "m: went wrong"));
  for (const auto& message : recorder.messages())
    EXPECT_EQ(message.level, Level::error);
}

// The confirmation is logged at info, so it only appears when the new level lets info through:
// warning (3) hides it, while debug (1) shows it.
TEST_F(OmbrixLoggerTest, ConfigureLogLevelConfirmsOnlyWhenInfoIsShown) {
  testing::LogRecorder recorder;
  OmbrixLogger::configureLogLevel(Level::warning);
  EXPECT_EQ(OmbrixLogger::logLevel(), Level::warning);
  EXPECT_THAT(recorder.messages(), IsEmpty());

  OmbrixLogger::configureLogLevel(Level::debug);
  const auto messages = recorder.messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].level, Level::info);
  EXPECT_EQ(messages[0].message, "日志级别已设置为: DEBUG");
  // The location points into the logger's own source, because the confirmation is logged there and
  // not in this test.
  EXPECT_THAT(messages[0].location, ::testing::StartsWith("OmbrixLogger.cpp:"));
}

TEST_F(OmbrixLoggerTest, ProductionModeShowsNothingAndSendsWarningsToTheSystemLogOnly) {
  SystemLogRecorder systemLog;
  // The recorder keeps the console on, so a silent console afterwards shows that production mode
  // itself turned it off.
  testing::LogRecorder recorder(/*console=*/true);
  auto output = consoleOutput([] { OmbrixLogger::enableProductionMode(); });
  // Switching modes writes nothing anywhere, because the info confirmation falls below warning.
  EXPECT_EQ(output, "");
  EXPECT_THAT(recorder.messages(), IsEmpty());
  EXPECT_THAT(systemLog.entries(), IsEmpty());
  EXPECT_EQ(OmbrixLogger::logLevel(), Level::warning);
  EXPECT_FALSE(OmbrixLogger::isConsoleEnabled());
  EXPECT_TRUE(OmbrixLogger::isSystemLogEnabled());

  output = consoleOutput([] {
    OmbrixLogger::info("i");
    OmbrixLogger::warning("w");
  });
  EXPECT_EQ(output, "");
  const auto texts = systemLog.texts();
  ASSERT_EQ(texts.size(), 1u);
  // After the switch, info is dropped, and warning goes only to the system log.
  EXPECT_NE(texts[0].find("[WARNING] w ["), std::string::npos);
}

TEST_F(OmbrixLoggerTest, DevelopmentModeConfirmsOnConsoleThenOnBoth) {
  SystemLogRecorder systemLog;
  testing::LogRecorder recorder(/*console=*/true);
  const auto output = consoleOutput([] { OmbrixLogger::enableDevelopmentMode(); });
  // Both confirmations reach the console at info, now that the level is verbose.
  EXPECT_NE(output.find("[INFO] 日志级别已设置为: VERBOSE ["), std::string::npos) << output;
  EXPECT_NE(output.find("[INFO] 开发模式日志已启用 ["), std::string::npos) << output;
  const auto texts = systemLog.texts();
  // The system log holds only the second confirmation, so the first was written before the system
  // log was switched on.
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find("开发模式日志已启用"), std::string::npos);
  EXPECT_THAT(recorder.texts(), ElementsAre("日志级别已设置为: VERBOSE", "开发模式日志已启用"));
  EXPECT_EQ(OmbrixLogger::logLevel(), Level::verbose);
}

TEST_F(OmbrixLoggerTest, DisableAllLogsTurnsEverythingOff) {
  SystemLogRecorder systemLog;
  testing::LogRecorder recorder(/*console=*/true);
  OmbrixLogger::setIsSystemLogEnabled(true);
  const auto output = consoleOutput([] {
    // The error is logged after disableAllLogs in the same capture, so its absence shows that
    // every output is off.
    OmbrixLogger::disableAllLogs();
    OmbrixLogger::error("e");
  });
  EXPECT_EQ(output, "");
  EXPECT_THAT(recorder.messages(), IsEmpty());
  EXPECT_THAT(systemLog.entries(), IsEmpty());
  EXPECT_EQ(OmbrixLogger::logLevel(), Level::none);
  EXPECT_FALSE(OmbrixLogger::isConsoleEnabled());
  EXPECT_FALSE(OmbrixLogger::isSystemLogEnabled());
}

TEST_F(OmbrixLoggerTest, SwitchOperationsSetTheSettings) {
  OmbrixLogger::setConsoleEnabled(false);
  OmbrixLogger::setSystemLogEnabled(true);
  EXPECT_FALSE(OmbrixLogger::isConsoleEnabled());
  EXPECT_TRUE(OmbrixLogger::isSystemLogEnabled());
  // The lambda only needs to be callable; setting nullptr afterwards must clear the callback.
  OmbrixLogger::setLogCallback([](auto, const auto&, const auto&) {});
  EXPECT_TRUE(static_cast<bool>(OmbrixLogger::logCallback()));
  OmbrixLogger::setLogCallback(nullptr);
  EXPECT_FALSE(static_cast<bool>(OmbrixLogger::logCallback()));
}

struct CategoryRow {
  // Each category helper is a static function taking the message, so a plain function pointer can
  // hold it.
  void (*helper)(std::string_view);
  Level level;
  const char* prefix;
};

TEST_F(OmbrixLoggerTest, CategoryHelpersPrefixTheMessage) {
  const CategoryRow rows[] = {
      {&OmbrixLogger::sdkInit, Level::info, "\xF0\x9F\x9A\x80 [SDK_INIT] "},
      {&OmbrixLogger::config, Level::debug, "\xE2\x9A\x99\xEF\xB8\x8F [CONFIG] "},
      {&OmbrixLogger::network, Level::debug, "\xF0\x9F\x8C\x90 [NETWORK] "},
      {&OmbrixLogger::device, Level::debug, "\xF0\x9F\x93\xB1 [DEVICE] "},
      {&OmbrixLogger::push, Level::info, "\xF0\x9F\x94\x94 [PUSH] "},
      {&OmbrixLogger::storage, Level::debug, "\xF0\x9F\x92\xBE [STORAGE] "},
  };
  for (const auto& row : rows) {
    testing::LogRecorder recorder;
    // Verbose lets the debug-level helpers through as well as the info ones.
    OmbrixLogger::setLogLevel(Level::verbose);
    row.helper("m");
    const auto messages = recorder.messages();
    ASSERT_EQ(messages.size(), 1u) << row.prefix;
    EXPECT_EQ(messages[0].level, row.level);
    EXPECT_EQ(messages[0].message, std::string(row.prefix) + "m");
    EXPECT_THAT(messages[0].location, ::testing::StartsWith("OmbrixLogger.cpp:"));
  }
}

TEST_F(OmbrixLoggerTest, PerformanceTimersLogStartAndElapsedMilliseconds) {
  testing::LogRecorder recorder;
  OmbrixLogger::setLogLevel(Level::verbose);
  // The numbers used below show the units: start - 0.25 is a quarter second earlier, so the start
  // value counts seconds.
  const double start = OmbrixLogger::performanceStart("sync");
  OmbrixLogger::performanceEnd("sync", start - 0.25);
  // A start 1000 s in the future gives an elapsed time of about -1000000 ms.
  OmbrixLogger::performanceEnd("sync", start + 1000);
  const auto texts = recorder.texts();
  ASSERT_EQ(texts.size(), 3u);
  // The timer's text prefix, followed by the timer name and a blank.
  const std::string timer = "\xE2\x8F\xB1\xEF\xB8\x8F [PERFORMANCE] sync ";
  EXPECT_EQ(texts[0], timer + "开始");
  // " 完成，耗时: " with the full-width comma U+FF0C.
  const std::string done = timer + "\xE5\xAE\x8C\xE6\x88\x90\xEF\xBC\x8C\xE8\x80\x97\xE6\x97\xB6: ";
  // An optional minus, whole milliseconds, exactly two decimals and the unit.
  const std::regex milliseconds(R"(-?\d+\.\d\dms)");
  for (const auto& text : {texts[1], texts[2]}) {
    ASSERT_THAT(text, ::testing::StartsWith(done));
    EXPECT_TRUE(std::regex_match(text.substr(done.size()), milliseconds)) << text;
  }
  // The elapsed time is measured from the given start, so it is at least the quarter second
  // (a loaded machine may add to it), and negative for a start in the future.
  const double elapsed = std::stod(texts[1].substr(done.size()));
  EXPECT_GE(elapsed, 250.0);
  EXPECT_LT(elapsed, 250.0 + 60000.0);
  const double ahead = std::stod(texts[2].substr(done.size()));
  // The upper bound allows up to 60 s of delay. The lower bound holds because time only moves
  // forward, so the value cannot fall more than rounding below -1000000.
  EXPECT_LE(ahead, -1000000.0 + 60000.0);
  EXPECT_GT(ahead, -1000000.0 - 1.0);
}

TEST_F(OmbrixLoggerTest, PerformanceTimersAreVerboseAndDroppedByDefault) {
  // At the default info level the verbose timer messages are dropped, both the start and the end.
  testing::LogRecorder recorder;
  const double start = OmbrixLogger::performanceStart("x");
  OmbrixLogger::performanceEnd("x", start);
  EXPECT_THAT(recorder.messages(), IsEmpty());
}

TEST_F(OmbrixLoggerTest, ConcurrentLoggingWritesWholeLines) {
  // The console must stay on, because the lines checked below come from standard error.
  testing::LogRecorder recorder(/*console=*/true);
  constexpr int kThreads = 4;
  constexpr int kMessages = 50;
  const auto output = consoleOutput([] {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([t] {
        for (int i = 0; i < kMessages; ++i)
          OmbrixLogger::info("thread " + std::to_string(t) + " message " + std::to_string(i));
      });
    for (auto& thread : threads)
      thread.join();
  });
  // The callback must receive all 4 × 50 = 200 messages.
  EXPECT_EQ(recorder.messages().size(), static_cast<std::size_t>(kThreads * kMessages));
  // Every line must match the whole pattern, so no two messages share or split a line. The
  // location is this file, because info is called directly here.
  const std::regex line(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} \[OmbrixSDK\] .* \[INFO\] )"
                        R"(thread \d message \d+ \[OmbrixLoggerTest\.cpp:\d+\])");
  std::istringstream lines(output);
  std::string text;
  int count = 0;
  while (std::getline(lines, text)) {
    EXPECT_TRUE(std::regex_match(text, line)) << text;
    ++count;
  }
  // Matching 200 lines shows that none was lost or broken into two.
  EXPECT_EQ(count, kThreads * kMessages);
}

} // namespace
} // namespace ombrix
