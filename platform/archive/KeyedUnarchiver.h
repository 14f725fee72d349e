#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

#include <optional>
#include <string>

namespace platform {

/// Secure unarchiving of keyed archives that another process may have written: only the expected
/// class is decoded, and every reference inside the archive is checked before it is followed.
class KeyedUnarchiver {
public:
  KeyedUnarchiver() = delete;

  /// The root object of `data` when it is a string (stored inline, or as a string or mutable
  /// string object). Absent with `error` set (Cocoa domain, code 4864) for anything else: not a
  /// property list, not a keyed archive, a reference outside "$objects", a root of another class,
  /// or a text that is not UTF-8.
  static std::optional<std::string> unarchivedString(const Data& data, Error* error = nullptr);
};

} // namespace platform
