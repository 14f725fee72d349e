#pragma once

#include "platform/foundation/Value.h"

#include <string>
#include <vector>

namespace platform {

/// Formats dates with the platform's date-format patterns, in the Gregorian calendar and with
/// English names, in the local time zone (the `TZ` environment, else the system's) or in UTC.
///
/// Pattern symbols: `y` year (`yy` two digits, `yyyy` padded to four), `M`/`L` month (`MM` two
/// digits, `MMM` "Jan", `MMMM` "January"), `d` day, `E` weekday (`EEE` "Mon", `EEEE` "Monday"),
/// `a` "AM"/"PM", `H` hour 0-23, `h` hour 1-12, `k` hour 1-24, `K` hour 0-11, `m` minute, `s`
/// second, `S` fraction of the second (cut, not rounded: `SSS` milliseconds), `Z` zone offset
/// ("+0800"; `ZZZZ` "GMT+08:00"; `ZZZZZ` "+08:00" or "Z"), `X` ISO offset with "Z" for UTC
/// (`X` "+08", `XX` "+0800", `XXX`/`XXXXX` "+08:00"), `x` the same without "Z". Text between
/// single quotes is literal ("''" is one quote); other characters are copied as they are.
///
/// A formatter does not change after creation; `string` may be called from several threads at
/// once.
class DateFormatter {
public:
  enum class Zone { local, utc };

  explicit DateFormatter(std::string pattern, Zone zone = Zone::local);

  const std::string& pattern() const { return pattern_; }
  Zone zone() const { return zone_; }

  std::string string(const Date& date) const;

  /// ISO 8601 text in UTC: "2024-01-02T03:04:05Z", or "2024-01-02T03:04:05.678Z" with fractional
  /// seconds (milliseconds, cut).
  static std::string iso8601(const Date& date, bool withFractionalSeconds = false);

  /// The platform's default text of a date: UTC to the second with the offset,
  /// "2024-01-02 03:04:05 +0000".
  static std::string defaultDescription(const Date& date);

private:
  struct Field {
    char symbol = 0; // 0 for literal text
    int count = 0;
    std::string literal;
  };

  std::string pattern_;
  Zone zone_;
  std::vector<Field> fields_;
};

} // namespace platform
