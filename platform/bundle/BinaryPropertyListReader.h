#pragma once

#include "platform/bundle/PropertyListSerialization.h"
#include "platform/foundation/Value.h"

#include <optional>
#include <string>

namespace platform {

/// Reads the binary property-list format ("bplist00") that another process may have written.
/// Texts are read whole, with their length: an ASCII-form text keeps its bytes as they are (a NUL
/// character included), a UTF-16 text becomes UTF-8 (a lone surrogate becomes U+FFFD). Every
/// offset, count and reference is checked against the data before it is followed; a reference
/// cycle, nesting deeper than `kMaxDepth`, more decoded objects than the data has bytes, or
/// decoded texts and data far larger than the data make it invalid, so a crafted file cannot
/// exhaust the stack or the memory.
class BinaryPropertyListReader {
public:
  BinaryPropertyListReader() = delete;

  static constexpr std::size_t kMaxDepth = 256;

  /// True when `data` starts like a binary property list.
  static bool looksBinary(const Data& data);

  /// The value of `data`. Nulls, fill bytes and (with `References::omitted`) keyed-archive
  /// references are left out of their containers; with `References::asDictionaries` a reference
  /// becomes the dictionary {"CF$UID": index}. Absent with `error` set when `data` is no valid
  /// binary property list or its root is left out.
  static std::optional<Value> read(const Data& data, PropertyListSerialization::References refs,
                                   std::string* error = nullptr);
};

} // namespace platform
