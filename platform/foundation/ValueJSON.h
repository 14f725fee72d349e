#pragma once

#include "platform/foundation/Value.h"

#include <boost/json/value.hpp>

namespace platform {

/// JSON to `Value`: objects become dictionaries with text keys in document order, int64 and
/// uint64 stay apart from doubles.
Value valueFromJSON(const boost::json::value& json);

/// `Value` to JSON for the console: data becomes base64 text, dates their seconds since 1970,
/// non-text dictionary keys their description, whole reals integers, and NaN and infinities null.
boost::json::value valueToJSON(const Value& value);

} // namespace platform
