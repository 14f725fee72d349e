#pragma once

#include "platform/bundle/PropertyListSerialization.h"
#include "platform/foundation/Value.h"

#include <optional>

namespace platform {

/// Writes the binary property-list format ("bplist00"). Texts are written whole, with their
/// length, whatever bytes they hold (a NUL character included): in the ASCII form when every byte
/// is below 0x80, else in UTF-16 (a byte that is not part of valid UTF-8 becomes U+FFFD). Equal
/// scalars are written once and shared, as the platform's writer does; containers never are.
class BinaryPropertyListWriter {
public:
  BinaryPropertyListWriter() = delete;

  /// The binary property list of `root`, reduced as `PropertyListSerialization::propertyListValue`
  /// describes. With `References::asDictionaries`, a dictionary that holds nothing but "CF$UID"
  /// with an integer from 0 to 2^32-1 is written as a keyed-archive reference (UID). Absent when
  /// `root` is null.
  static std::optional<Data> write(const Value& root, PropertyListSerialization::References refs);
};

} // namespace platform
