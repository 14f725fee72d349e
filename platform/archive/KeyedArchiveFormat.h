#pragma once

#include <memory>
#include <plist/plist.h>
#include <string_view>

namespace platform::detail {

struct PlistDeleter {
  void operator()(plist_t node) const { plist_free(node); }
};
/// Owns a libplist tree.
using PlistPtr = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistDeleter>;

/// The keys and constants of the keyed-archive format.
inline constexpr const char* kArchiverKey = "$archiver";
inline constexpr const char* kVersionKey = "$version";
inline constexpr const char* kTopKey = "$top";
inline constexpr const char* kObjectsKey = "$objects";
inline constexpr const char* kRootKey = "root";
inline constexpr const char* kArchiverName = "NSKeyedArchiver";
inline constexpr const char* kNullObject = "$null";
inline constexpr std::uint64_t kArchiveVersion = 100000;

} // namespace platform::detail
