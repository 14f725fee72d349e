#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velnor::web {

/// An inclusive range of byte positions in a file.
struct ByteRange {
  std::int64_t first;
  std::int64_t last;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

/// The one byte range that a "Range" value asks of a file of `size` bytes: "bytes=S-E",
/// "bytes=S-" or the suffix form "bytes=-N", clamped to the file. Absent for anything else (other
/// units, several ranges, spaces or signs, a range that starts past the end, an empty file).
std::optional<ByteRange> parseRange(std::string_view value, std::int64_t size);

} // namespace velnor::web
