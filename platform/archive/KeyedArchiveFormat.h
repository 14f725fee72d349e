#pragma once

#include "platform/bundle/PropertyListSerialization.h"

#include <cstdint>

namespace platform::detail {

/// The keys and constants of the keyed-archive format.
inline constexpr const char* kArchiverKey = "$archiver";
inline constexpr const char* kVersionKey = "$version";
inline constexpr const char* kTopKey = "$top";
inline constexpr const char* kObjectsKey = "$objects";
inline constexpr const char* kRootKey = "root";
inline constexpr const char* kArchiverName = "NSKeyedArchiver";
inline constexpr const char* kNullObject = "$null";
inline constexpr const char* kReferenceKey = "CF$UID";
inline constexpr std::uint64_t kArchiveVersion = 100000;
/// Archives carry references (UIDs), which read and write as {"CF$UID": index}.
inline constexpr auto kArchiveReferences = PropertyListSerialization::References::asDictionaries;

} // namespace platform::detail
