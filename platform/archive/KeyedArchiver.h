#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

#include <optional>
#include <string>

namespace platform {

/// Keyed archiving in the platform's keyed-archive format: a binary property list with
/// "$archiver" "NSKeyedArchiver", "$version" 100000, "$top" naming the root object by UID, and
/// "$objects" starting with "$null". Any property-list reader opens the result.
class KeyedArchiver {
public:
  KeyedArchiver() = delete;

  /// The archive of a string root object, the text kept whole (a NUL character included). A
  /// string supports secure coding, so `requiringSecureCoding` does not change the archive. Absent
  /// with `error` set (Cocoa domain, code 4866) when the text is not valid UTF-8.
  static std::optional<Data> archivedData(const std::string& rootString, bool requiringSecureCoding,
                                          Error* error = nullptr);
};

} // namespace platform
