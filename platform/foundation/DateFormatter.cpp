/*
 * Splits a date-format pattern once into letter runs and merged literal text, then renders dates
 * by walking those pieces. The constructor stores each run as a symbol with a count, such as
 * "yyyy" as y×4, and stores the text between runs as literal entries. `string` calls `breakDown`
 * once per call to get calendar fields, milliseconds and the zone offset, then appends each piece
 * in order through `appendField`. Local-zone breakdowns go through `localTime`, which runs `tzset`
 * and `localtime_r` under one process-wide mutex. `iso8601` and `defaultDescription` reuse UTC
 * formatters that are built on their first call.
 */
#include "platform/foundation/DateFormatter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <mutex>
#include <optional>
#include <string>

namespace platform {
namespace {

// Indexed by `tm_mon` (0-11); "MMM" takes the first three letters and "MMMMM" only the first.
constexpr std::array<const char*, 12> kMonthNames = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
constexpr std::array<const char*, 7> kWeekdayNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                      "Thursday", "Friday", "Saturday"};

// Only ASCII letters start a field, so digits, punctuation and UTF-8 bytes are copied as literal
// text.
bool isPatternLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

/// `time` in the local zone. The zone's rules are read again only when `TZ` differs from the last
/// call: `tzset` reads the environment and possibly the zone file, too much for every log line,
/// and it rewrites the C library's zone globals while other threads may be reading them.
void localTime(std::time_t time, std::tm& fields) {
  static std::mutex mutex;
  static bool read = false;
  static std::optional<std::string> readZone; // TZ when the rules were read; none when unset
  std::lock_guard lock(mutex);
  std::optional<std::string> zone;
  if (const char* value = std::getenv("TZ"))
    zone = value;
  // The first call always reads the rules; later calls read them only when `TZ` becomes set, unset
  // or different. Comparing optionals keeps an unset `TZ` apart from an empty one.
  if (!read || zone != readZone) {
    ::tzset();
    readZone = std::move(zone);
    read = true;
  }
  ::localtime_r(&time, &fields);
}

/// A point in time broken down for formatting.
struct Moment {
  std::tm fields{};
  int millisecond = 0;
  // Taken from `tm_gmtoff` in the local zone; it stays 0 for UTC, so 'Z' then gives "+0000".
  long offsetSeconds = 0; // east of UTC
};

Moment breakDown(const Date& date, DateFormatter::Zone zone) {
  // Whole milliseconds since 1970, cut toward the past so that the fraction is never rounded up.
  double total = std::floor(date.secondsSince1970 * 1000.0);
  constexpr double limit = 1e17; // far beyond any year a calendar shows, well inside int64
  // NaN or an infinite input formats as the epoch itself.
  if (!std::isfinite(total))
    total = 0;
  total = std::clamp(total, -limit, limit);
  const auto milliseconds = static_cast<std::int64_t>(total);
  std::int64_t seconds = milliseconds / 1000;
  std::int64_t remainder = milliseconds % 1000;
  // `%` keeps the sign of the dividend, so negative times are moved down one second. For example,
  // -1.5 s gives -1500 ms, then seconds -1 and remainder -500, which becomes seconds -2 and
  // remainder 500.
  if (remainder < 0) {
    remainder += 1000;
    seconds -= 1;
  }
  Moment moment;
  moment.millisecond = static_cast<int>(remainder);
  const auto time = static_cast<std::time_t>(seconds);
  if (zone == DateFormatter::Zone::utc) {
    ::gmtime_r(&time, &moment.fields);
  } else {
    localTime(time, moment.fields);
    moment.offsetSeconds = moment.fields.tm_gmtoff;
  }
  return moment;
}

// The sign goes before the zero padding, and the width counts digits only: -5 at width 3 gives
// "-005". Numbers wider than the width are never cut.
void appendNumber(std::string& out, long long number, int width) {
  if (number < 0) {
    out.push_back('-');
    number = -number;
  }
  const std::string digits = std::to_string(number);
  if (static_cast<int>(digits.size()) < width)
    out.append(static_cast<std::size_t>(width) - digits.size(), '0');
  out.append(digits);
}

/// The offset as "+hh" (without minutes), "+hhmm" or "+hh:mm" (with a colon).
void appendOffset(std::string& out, long offsetSeconds, bool colon, bool withMinutes) {
  // Leftover seconds below a whole minute are dropped; the sign comes from the full offset, so -30
  // s gives "-00".
  const long totalMinutes = std::labs(offsetSeconds) / 60;
  out.push_back(offsetSeconds < 0 ? '-' : '+');
  appendNumber(out, totalMinutes / 60, 2);
  if (!withMinutes)
    return;
  if (colon)
    out.push_back(':');
  appendNumber(out, totalMinutes % 60, 2);
}

void appendIsoOffset(std::string& out, long offsetSeconds, int count, bool zForUtc) {
  if (zForUtc && offsetSeconds == 0) {
    out.push_back('Z');
    return;
  }
  // With count 1, minutes appear only when they are not whole hours: +28800 s gives "+08" and
  // +19800 s gives "+0530". Counts 3 and 5 or more add a colon.
  switch (count) {
  case 1:
    appendOffset(out, offsetSeconds, false, (std::labs(offsetSeconds) / 60) % 60 != 0);
    break;
  case 2:
  case 4:
    appendOffset(out, offsetSeconds, false, true);
    break;
  default:
    appendOffset(out, offsetSeconds, true, true);
    break;
  }
}

void appendField(std::string& out, char symbol, int count, const Moment& moment) {
  const std::tm& t = moment.fields;
  switch (symbol) {
  case 'y': {
    const long long year = static_cast<long long>(t.tm_year) + 1900;
    // `year % 100` is negative for years before 1, so 100 is added first: year -5 gives "95".
    // Other counts pad the full year, so "yyyy" on 987 gives "0987".
    if (count == 2)
      appendNumber(out, ((year % 100) + 100) % 100, 2);
    else
      appendNumber(out, year, count);
    break;
  }
  case 'M':
  case 'L':
    // Counts 1 and 2 are numeric: "M" gives "3" and "MM" gives "03".
    if (count >= 5)
      out.push_back(kMonthNames[static_cast<std::size_t>(t.tm_mon)][0]);
    else if (count == 4)
      out.append(kMonthNames[static_cast<std::size_t>(t.tm_mon)]);
    else if (count == 3)
      out.append(kMonthNames[static_cast<std::size_t>(t.tm_mon)], 3);
    else
      appendNumber(out, t.tm_mon + 1, count);
    break;
  case 'd':
    appendNumber(out, t.tm_mday, count);
    break;
  case 'E':
    if (count >= 5)
      out.push_back(kWeekdayNames[static_cast<std::size_t>(t.tm_wday)][0]);
    else if (count == 4)
      out.append(kWeekdayNames[static_cast<std::size_t>(t.tm_wday)]);
    else
      out.append(kWeekdayNames[static_cast<std::size_t>(t.tm_wday)], 3);
    break;
  case 'a':
    // The count is ignored; "aa" still gives one "AM" or "PM".
    out.append(t.tm_hour < 12 ? "AM" : "PM");
    break;
  case 'H':
    appendNumber(out, t.tm_hour, count);
    break;
  case 'h':
    // Hour 0 gives 12, and hour 13 gives 1.
    appendNumber(out, t.tm_hour % 12 == 0 ? 12 : t.tm_hour % 12, count);
    break;
  case 'k':
    // Only midnight changes: hour 0 gives 24.
    appendNumber(out, t.tm_hour == 0 ? 24 : t.tm_hour, count);
    break;
  case 'K':
    appendNumber(out, t.tm_hour % 12, count);
    break;
  case 'm':
    appendNumber(out, t.tm_min, count);
    break;
  case 's':
    appendNumber(out, t.tm_sec, count);
    break;
  case 'S': {
    // Milliseconds give three digits; fewer are cut, more are padded with zeros.
    std::string digits;
    appendNumber(digits, moment.millisecond, 3);
    // For millisecond 7, the digits are "007": "S" gives "0" and "SSSSS" gives "00700".
    if (count <= 3)
      out.append(digits, 0, static_cast<std::size_t>(count));
    else
      out.append(digits).append(static_cast<std::size_t>(count) - 3, '0');
    break;
  }
  case 'Z':
    // "ZZZZ" at offset 0 gives plain "GMT"; counts 1-3 never give "Z", even in UTC.
    if (count == 4) {
      out.append("GMT");
      if (moment.offsetSeconds != 0)
        appendOffset(out, moment.offsetSeconds, true, true);
    } else if (count >= 5) {
      appendIsoOffset(out, moment.offsetSeconds, 5, true);
    } else {
      appendOffset(out, moment.offsetSeconds, false, true);
    }
    break;
  case 'X':
    appendIsoOffset(out, moment.offsetSeconds, count, true);
    break;
  case 'x':
    appendIsoOffset(out, moment.offsetSeconds, count, false);
    break;
  default:
    // A letter with no meaning here is copied as it stands.
    out.append(static_cast<std::size_t>(count), symbol);
    break;
  }
}

} // namespace

// Walks `pattern_` once to fill `fields_`. For example, "HH 'o''clock'" gives H×2, then one
// literal " o'clock".
DateFormatter::DateFormatter(std::string pattern, Zone zone)
    : pattern_(std::move(pattern)), zone_(zone) {
  const auto appendLiteral = [this](char c) {
    // A new entry starts only after a symbol, so neighbouring literal characters, quoted or not,
    // collect in one `Field`.
    if (fields_.empty() || fields_.back().symbol != 0)
      fields_.push_back(Field{});
    fields_.back().literal.push_back(c);
  };
  for (std::size_t i = 0; i < pattern_.size();) {
    const char c = pattern_[i];
    if (c == '\'') {
      if (i + 1 < pattern_.size() && pattern_[i + 1] == '\'') {
        appendLiteral('\'');
        i += 2;
        continue;
      }
      // Quoted text up to the closing quote; "''" inside it is one quote.
      for (++i; i < pattern_.size(); ++i) {
        if (pattern_[i] == '\'') {
          if (i + 1 < pattern_.size() && pattern_[i + 1] == '\'') {
            appendLiteral('\'');
            ++i;
            continue;
          }
          ++i;
          break;
        }
        appendLiteral(pattern_[i]);
      }
      continue;
    }
    if (isPatternLetter(c)) {
      // A run covers only repeats of the same letter: "yyyyMM" gives y×4 and M×2.
      std::size_t end = i;
      while (end < pattern_.size() && pattern_[end] == c)
        ++end;
      fields_.push_back(Field{c, static_cast<int>(end - i), {}});
      i = end;
      continue;
    }
    appendLiteral(c);
    ++i;
  }
}

std::string DateFormatter::string(const Date& date) const {
  const Moment moment = breakDown(date, zone_);
  std::string out;
  out.reserve(pattern_.size() + 8);
  for (const auto& field : fields_) {
    if (field.symbol == 0)
      out.append(field.literal);
    else
      appendField(out, field.symbol, field.count, moment);
  }
  return out;
}

std::string DateFormatter::iso8601(const Date& date, bool withFractionalSeconds) {
  // Function-local statics are built once, even when threads race. With a UTC offset of 0, "XXXXX"
  // always ends in "Z".
  static const DateFormatter whole("yyyy-MM-dd'T'HH:mm:ssXXXXX", Zone::utc);
  static const DateFormatter fractional("yyyy-MM-dd'T'HH:mm:ss.SSSXXXXX", Zone::utc);
  return (withFractionalSeconds ? fractional : whole).string(date);
}

std::string DateFormatter::defaultDescription(const Date& date) {
  // 'Z' with count 1 in UTC always ends the text with "+0000".
  static const DateFormatter formatter("yyyy-MM-dd HH:mm:ss Z", Zone::utc);
  return formatter.string(date);
}

} // namespace platform
