#pragma once

#include <cstddef>
#include <string_view>

namespace velnor::web {

/// Most bytes a connection asks for in one read.
inline constexpr std::size_t kMaximumReadLength = 8192;
/// Most request bytes a connection accepts without a usable header end.
inline constexpr std::size_t kMaximumHeaderLength = 32768;

/// What the bytes received so far on a connection hold.
struct HeaderScan {
  enum class Status {
    /// No usable header yet: no blank line, or the bytes before it are not UTF-8.
    incomplete,
    /// More than `kMaximumHeaderLength` bytes arrived (counted before looking for the end).
    tooLarge,
    /// `text` is the header: everything before the first CR LF CR LF.
    complete,
  };
  Status status;
  std::string_view text;
};

/// Looks at every byte received so far for a request header.
HeaderScan scanRequestHeader(std::string_view received);

} // namespace velnor::web
