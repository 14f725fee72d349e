#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

#include <optional>

namespace platform {

/// The platform's JSON writer, where the system fixes its output: compact (no spaces or line
/// breaks), dictionary keys in the dictionary's own order, "/" written as "\/", the control
/// characters escaped and all other text passed through as UTF-8, integers as integers, reals in
/// their shortest round-trip form (a whole real without a fraction: 2.0 gives "2").
class JSONSerialization {
public:
  JSONSerialization() = delete;

  /// The JSON of `object`, which must be an array or a dictionary. Absent with `error` set
  /// (Cocoa domain, code 3852) when the value holds something JSON cannot represent: a date,
  /// data, a non-finite number, a dictionary key that is not a text, or another top-level kind.
  static std::optional<Data> data(const Value& object, Error* error = nullptr);

  /// The code of the errors above (the property-list write error of the platform).
  static constexpr std::int64_t kInvalidValueErrorCode = 3852;
};

} // namespace platform
