#pragma once

#include "platform/foundation/Value.h"

#include <optional>
#include <string>

namespace platform {

/// Converts between property lists (binary "bplist00" or XML) and `Value`s.
///
/// Kinds map one to one: boolean, integer (signed 64-bit; an unsigned value above the signed range
/// is kept as a 128-bit integer, the format's unsigned form), real, text, data, date (seconds since
/// 2001-01-01 as a double), array and dictionary with text keys. Texts, keys included, are kept
/// whole in the binary form, whatever bytes they hold. A `Value` holds more than a property list
/// can: null items and dictionary entries whose key is not a text are left out when writing (see
/// `propertyListValue`).
class PropertyListSerialization {
public:
  PropertyListSerialization() = delete;

  /// How keyed-archive references (UIDs) are read and written.
  enum class References {
    /// A plain property list: references are left out when reading and never written.
    omitted,
    /// A keyed archive: a reference stands as the dictionary {"CF$UID": index}, as in the XML
    /// form of an archive.
    asDictionaries,
  };

  /// Parses `bytes` (binary or XML). Absent with `error` set when they are no property list.
  static std::optional<Value> propertyListFromData(const Data& bytes, std::string* error = nullptr,
                                                   References refs = References::omitted);

  /// The binary property list of `value`. Absent when `value` itself is null.
  static std::optional<Data> dataFromPropertyList(const Value& value,
                                                  References refs = References::omitted);

  /// The XML property list of `value`. Absent when `value` itself is null, or when a text or key
  /// holds a NUL character, which XML cannot carry.
  static std::optional<std::string> xmlFromPropertyList(const Value& value);

  /// `value` reduced to what a property list can hold: null items of arrays and entries of
  /// dictionaries with a null value or a key that is not a text are dropped, recursively. A null
  /// `value` stays null.
  static Value propertyListValue(const Value& value);
};

} // namespace platform
