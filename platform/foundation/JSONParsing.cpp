/*
 * Parses JSON with Boost.JSON and, only when parsing succeeds, replaces each NaN double in the
 * result with 0.0.
 */
#include "platform/foundation/JSONParsing.h"

#include <boost/json/parse.hpp>
#include <cmath>
#include <vector>

namespace platform {

namespace {

/// Turns every NaN in `root` into 0.0, walking containers without recursion.
void zeroNaNs(boost::json::value& root) {
  // An explicit stack of pointers visits every nested value, so deeply nested input cannot exhaust
  // the call stack; the pointers stay valid because nothing is inserted or removed.
  std::vector<boost::json::value*> pending{&root};
  while (!pending.empty()) {
    boost::json::value* value = pending.back();
    pending.pop_back();
    if (auto* number = value->if_double()) {
      if (std::isnan(*number))
        *number = 0.0;
    } else if (auto* array = value->if_array()) {
      for (auto& element : *array)
        pending.push_back(&element);
    } else if (auto* object = value->if_object()) {
      for (auto& member : *object)
        pending.push_back(&member.value());
    }
  }
}

} // namespace

boost::json::value parseJSONText(std::string_view text, boost::system::error_code& error,
                                 const boost::json::parse_options& options) {
  auto value = boost::json::parse(text, error, {}, options);
  if (!error)
    zeroNaNs(value);
  return value;
}

} // namespace platform
