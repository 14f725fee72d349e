#pragma once

#include <boost/json/parse_options.hpp>
#include <boost/json/value.hpp>
#include <boost/system/error_code.hpp>
#include <string_view>

namespace platform {

/// Parses JSON text as the platform's decoder reads numbers. Boost.JSON 1.81 reads a zero whose
/// exponent is out of range ("0e400") as NaN, a value no JSON text can hold; such a number is
/// zero, and is returned as 0.0.
[[nodiscard]] boost::json::value parseJSONText(std::string_view text,
                                               boost::system::error_code& error,
                                               const boost::json::parse_options& options = {});

} // namespace platform
