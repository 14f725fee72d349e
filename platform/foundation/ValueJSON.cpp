/*
 * Converts between Boost.JSON values and Value in both directions, recursing through arrays and
 * objects. Reading keeps the JSON number kind and turns each object member into a text-keyed
 * dictionary entry. Writing maps kinds JSON lacks onto ones it has, and every double, including a
 * date's seconds, passes through finiteOrNull.
 */
#include "platform/foundation/ValueJSON.h"

#include <boost/beast/core/detail/base64.hpp>
#include <cmath>

namespace platform {
namespace {

/// JSON has no NaN or infinity (the serialiser would write a line no reader parses); like
/// JavaScript's own JSON writer, they become null.
/// Whole numbers are written as integers ("2", not "2E0"): JSON has one kind of number.
boost::json::value finiteOrNull(double number) {
  if (!std::isfinite(number))
    return nullptr;
  // Up to 2^53 every whole double is an exact integer, and the cast stays inside int64: 2.0
  // becomes 2, while 1e300 stays a double.
  if (std::trunc(number) == number && std::fabs(number) <= 9007199254740992.0)
    return static_cast<std::int64_t>(number);
  return number;
}

} // namespace

Value valueFromJSON(const boost::json::value& json) {
  switch (json.kind()) {
  case boost::json::kind::null:
    return Value{};
  case boost::json::kind::bool_:
    return Value{json.get_bool()};
  case boost::json::kind::int64:
    return Value{json.get_int64()};
  case boost::json::kind::uint64:
    return Value{json.get_uint64()};
  case boost::json::kind::double_:
    return Value{json.get_double()};
  case boost::json::kind::string:
    return Value{std::string(json.get_string())};
  case boost::json::kind::array: {
    Array array;
    array.items().reserve(json.get_array().size());
    for (const auto& item : json.get_array())
      array.push_back(valueFromJSON(item));
    return Value{std::move(array)};
  }
  case boost::json::kind::object: {
    Dictionary dictionary;
    // Should an object carry a member name twice, set keeps one entry in the first position with
    // the later value.
    for (const auto& member : json.get_object())
      dictionary.set(Value{std::string(member.key())}, valueFromJSON(member.value()));
    return Value{std::move(dictionary)};
  }
  }
  return Value{};
}

boost::json::value valueToJSON(const Value& value) {
  switch (value.kind()) {
  case Value::Kind::null:
    return nullptr;
  case Value::Kind::boolean:
    return *value.asBool();
  case Value::Kind::integer:
    return *value.toInt64();
  case Value::Kind::unsignedInteger:
    return *value.toUInt64();
  case Value::Kind::real:
    return finiteOrNull(*value.toDouble());
  case Value::Kind::text:
    return boost::json::string(*value.asText());
  case Value::Kind::data: {
    namespace base64 = boost::beast::detail::base64;
    const auto& bytes = value.asData()->bytes;
    // encoded_size is an upper bound; encode returns the count actually written, and resize trims
    // to it.
    std::string text(base64::encoded_size(bytes.size()), '\0');
    text.resize(base64::encode(text.data(), bytes.data(), bytes.size()));
    return boost::json::string(text);
  }
  case Value::Kind::date:
    // A date becomes a plain number, so reading the JSON back gives a number, not a date.
    return finiteOrNull(value.asDate()->secondsSince1970);
  case Value::Kind::array: {
    boost::json::array array;
    array.reserve(value.asArray()->size());
    for (const auto& item : *value.asArray())
      array.push_back(valueToJSON(item));
    return array;
  }
  case Value::Kind::dictionary: {
    boost::json::object object;
    for (const auto& [key, item] : *value.asDictionary()) {
      const auto* text = key.asText();
      // operator[] inserts or overwrites, so keys that differ in kind but describe alike, such as
      // the text "1" and the number 1, collide, and the later entry wins.
      object[text ? *text : describe(key)] = valueToJSON(item);
    }
    return object;
  }
  }
  // Reached only by a Kind value outside the enumerators.
  return nullptr;
}

} // namespace platform
