/*
 * Checks DateFormatter's pattern letters against one fixed instant in UTC, and its local-time
 * output under several POSIX TZ settings. It also checks that fractional seconds are cut rather
 * than rounded, the ISO 8601 and default description texts, and dates at the edges of the
 * four-digit year range. ScopedTimeZone sets TZ and calls tzset for one block, then restores the
 * previous value, so a zone used in one test does not leak into the next.
 */
#include "platform/foundation/DateFormatter.h"

#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace platform {
namespace {

/// 2024-03-05 07:08:09.987654 UTC, a Tuesday.
constexpr double kSample = 1709622489.987654;

/// Sets TZ for the life of a test and puts the previous value back.
class ScopedTimeZone {
public:
  explicit ScopedTimeZone(const char* zone) {
    // The pointer from getenv may be invalidated by the setenv below, so its text is copied into
    // previous_ first.
    if (const char* old = std::getenv("TZ"))
      previous_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    // With no TZ before, the variable is removed again rather than set to some value.
    if (previous_)
      ::setenv("TZ", previous_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  // Copying is deleted so that exactly one object restores the variable.
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
  std::optional<std::string> previous_;
};

struct PatternCase {
  const char* pattern;
  const char* expected;
};

TEST(DateFormatterTest, PatternsInUtc) {
  // Fraction letters take leading digits of the milliseconds: .987654 gives 9, 98 and, padded,
  // 9870. Quoted text is literal, and '' gives one apostrophe. At zero offset XXXXX writes Z while
  // xxx writes +00:00, and ZZZZ writes GMT with no offset.
  const PatternCase cases[] = {
      {"yyyy-MM-dd HH:mm:ss.SSS", "2024-03-05 07:08:09.987"},
      {"yyyy-MM-dd'T'HH:mm:ss.SSSZ", "2024-03-05T07:08:09.987+0000"},
      {"yyyy-MM-dd'T'HH:mm:ssXXXXX", "2024-03-05T07:08:09Z"},
      {"yyyy-MM-dd'T'HH:mm:ssxxx", "2024-03-05T07:08:09+00:00"},
      {"yy/M/d H:m:s", "24/3/5 7:8:9"},
      {"EEE, dd MMM yyyy", "Tue, 05 Mar 2024"},
      {"EEEE MMMM", "Tuesday March"},
      {"h:mm a", "7:08 AM"},
      {"S SS SSSS", "9 98 9870"},
      {"'o''clock' '' HH", "o'clock ' 07"},
      {"ZZZZ", "GMT"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(DateFormatter(c.pattern, DateFormatter::Zone::utc).string(Date{kSample}), c.expected);
  }
}

TEST(DateFormatterTest, LocalTimeFollowsTheTimeZone) {
  const DateFormatter formatter("yyyy-MM-dd HH:mm:ss.SSS Z XXX ZZZZ");
  {
    // In POSIX TZ the sign is reversed: CST-8 is eight hours east, so 07:08 UTC shows as 15:08.
    ScopedTimeZone zone("CST-8"); // POSIX form: needs no time-zone database
    EXPECT_EQ(formatter.string(Date{kSample}), "2024-03-05 15:08:09.987 +0800 +08:00 GMT+08:00");
  }
  {
    // NST3:30 is three and a half hours west: 07:08 minus 3:30 gives 03:38.
    ScopedTimeZone zone("NST3:30"); // half-hour offset, west of UTC
    EXPECT_EQ(formatter.string(Date{kSample}), "2024-03-05 03:38:09.987 -0330 -03:30 GMT-03:30");
  }
  {
    ScopedTimeZone zone("UTC0");
    EXPECT_EQ(formatter.string(Date{kSample}), "2024-03-05 07:08:09.987 +0000 Z GMT");
  }
}

TEST(DateFormatterTest, MillisecondsAreCutNotRounded) {
  const DateFormatter formatter("HH:mm:ss.SSS", DateFormatter::Zone::utc);
  // 59.9999 shows as 59.999, not rounded up to 00:01:00.000.
  EXPECT_EQ(formatter.string(Date{59.9999}), "00:00:59.999");
  EXPECT_EQ(formatter.string(Date{0.0}), "00:00:00.000");
  // Before 1970 the fraction still counts forward from the whole second before.
  EXPECT_EQ(formatter.string(Date{-0.25}), "23:59:59.750");
}

TEST(DateFormatterTest, Iso8601AndDefaultDescription) {
  EXPECT_EQ(DateFormatter::iso8601(Date{kSample}), "2024-03-05T07:08:09Z");
  // The flag adds milliseconds to the ISO text.
  EXPECT_EQ(DateFormatter::iso8601(Date{kSample}, true), "2024-03-05T07:08:09.987Z");
  EXPECT_EQ(DateFormatter::defaultDescription(Date{kSample}), "2024-03-05 07:08:09 +0000");
  ScopedTimeZone zone("JST-9"); // UTC texts do not depend on the local zone
  EXPECT_EQ(DateFormatter::iso8601(Date{0}), "1970-01-01T00:00:00Z");
}

TEST(DateFormatterTest, UnusualDatesDoNotBreakFormatting) {
  const DateFormatter formatter("yyyy-MM-dd", DateFormatter::Zone::utc);
  // These are the first day of year 1 and the last second of year 9999. NaN formats as the epoch,
  // and infinity only has to give some text.
  EXPECT_EQ(formatter.string(Date{-62135596800.0}), "0001-01-01");
  EXPECT_EQ(formatter.string(Date{253402300799.0}), "9999-12-31");
  EXPECT_EQ(formatter.string(Date{std::numeric_limits<double>::quiet_NaN()}), "1970-01-01");
  EXPECT_FALSE(formatter.string(Date{std::numeric_limits<double>::infinity()}).empty());
}

} // namespace
} // namespace platform
