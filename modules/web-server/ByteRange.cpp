/*
 * Parses one HTTP Range value against a file size into an inclusive ByteRange. Digit scans check
 * the shape first, and only then are the numbers converted with from_chars.
 */
#include "modules/web-server/ByteRange.h"

#include <algorithm>
#include <charconv>

namespace velnor::web {
namespace {

bool isDigits(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

/// A non-empty run of digits as a decimal number; absent when empty or too large.
std::optional<std::int64_t> decimal(std::string_view digits) {
  if (digits.empty())
    return std::nullopt;
  std::int64_t number = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error != std::errc{} || end != digits.data() + digits.size())
    return std::nullopt;
  return number;
}

} // namespace

std::optional<ByteRange> parseRange(std::string_view value, std::int64_t size) {
  constexpr std::string_view unit = "bytes=";
  if (!value.starts_with(unit) || size <= 0)
    return std::nullopt;
  std::string_view bounds = value.substr(unit.size());
  auto dash = bounds.find('-');
  if (dash == std::string_view::npos)
    return std::nullopt;
  std::string_view start = bounds.substr(0, dash);
  std::string_view end = bounds.substr(dash + 1);
  // A second dash rejects several ranges. isDigits accepts an empty side, so "bytes=-" passes here
  // and fails later in decimal.
  if (end.find('-') != std::string_view::npos || !isDigits(start) || !isDigits(end))
    return std::nullopt;

  if (start.empty()) {
    auto count = decimal(end);
    if (!count || *count <= 0)
      return std::nullopt;
    // With size 1000, "-200" gives 800–999 and "-5000" is clamped to 0–999; a count too large for
    // int64 gives no range.
    return ByteRange{std::max<std::int64_t>(0, size - *count), size - 1};
  }

  auto first = decimal(start);
  if (!first || *first >= size)
    return std::nullopt;
  std::int64_t last = size - 1;
  if (!end.empty()) {
    auto requested = decimal(end);
    if (!requested)
      return std::nullopt;
    // An end past the file is clamped: with size 1000, "900-2000" gives 900–999. "500-100" is
    // rejected below.
    last = std::min(*requested, size - 1);
  }
  if (last < *first)
    return std::nullopt;
  return ByteRange{*first, last};
}

} // namespace velnor::web
