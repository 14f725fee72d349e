/*
 * Implements the JSON helpers: naming value kinds for messages, JSONObjectReader's member reads,
 * strict parsing, checked serialization, and the hooks that make value() of a failed result throw.
 * Every reader accessor goes through lookup, which does nothing once a failure is recorded, so
 * after the first bad read all later reads return defaults without adding errors. Required
 * accessors first call lookup as required, which records a missing or null member, and then
 * delegate to the optional accessor for the type and range check.
 */
#include "ombrix-sdk/OmbrixJSON.h"

#include "platform/foundation/JSONParsing.h"
#include "platform/foundation/UTF8.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/throw_exception.hpp>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace ombrix {

// The int64 and uint64 kinds both read as "an integer"; the trailing return covers any kind the
// switch does not name.
std::string_view describeJSONKind(const boost::json::value& json) {
  switch (json.kind()) {
  case boost::json::kind::null:
    return "null";
  case boost::json::kind::bool_:
    return "a boolean";
  case boost::json::kind::int64:
  case boost::json::kind::uint64:
    return "an integer";
  case boost::json::kind::double_:
    return "a number with a fraction or exponent";
  case boost::json::kind::string:
    return "a string";
  case boost::json::kind::array:
    return "an array";
  case boost::json::kind::object:
    return "an object";
  }
  return "an unknown value";
}

JSONObjectReader::JSONObjectReader(const boost::json::value& json, std::string_view typeName)
    : object_(json.if_object()), typeName_(typeName) {
  // For a non-object, object_ stays null, but a failure is recorded first, and lookup returns
  // before dereferencing object_ whenever a failure exists.
  if (!object_)
    fail({"typeMismatch: expected an object for " + typeName_ + " but found " +
          std::string(describeJSONKind(json))});
}

void JSONObjectReader::fail(DecodingError error) {
  // Later failures are dropped, so the description names the first problem met.
  if (!failure_)
    failure_ = std::move(error);
}

const boost::json::value* JSONObjectReader::lookup(std::string_view key, bool required) {
  // Stopping here also guards against the null object_ left by a non-object input.
  if (failure_)
    return nullptr;
  const auto* member = object_->if_contains(key);
  if (!member) {
    if (required)
      fail({"keyNotFound: no value for key \"" + std::string(key) + "\" in " + typeName_});
    return nullptr;
  }
  // A null member counts as absent. An optional read returns nothing without error, while a
  // required read fails with valueNotFound rather than keyNotFound.
  if (member->is_null()) {
    if (required)
      fail({"valueNotFound: key \"" + std::string(key) + "\" in " + typeName_ + " is null"});
    return nullptr;
  }
  return member;
}

void JSONObjectReader::typeMismatch(std::string_view key, std::string_view expected,
                                    const boost::json::value& got) {
  fail({"typeMismatch: key \"" + std::string(key) + "\" in " + typeName_ + " expected " +
        std::string(expected) + " but found " + std::string(describeJSONKind(got))});
}

const boost::json::value* JSONObjectReader::requiredValue(std::string_view key) {
  return lookup(key, true);
}

const boost::json::value* JSONObjectReader::optionalValue(std::string_view key) {
  return lookup(key, false);
}

namespace {

std::optional<std::int64_t> fitInt64(const boost::json::value& json) {
  if (const auto* i = json.if_int64())
    return *i;
  // A uint64 above 2^63-1, such as 9223372036854775808, does not fit and yields nothing.
  if (const auto* u = json.if_uint64();
      u && *u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(*u);
  return std::nullopt;
}

std::optional<std::uint64_t> fitUInt64(const boost::json::value& json) {
  if (const auto* u = json.if_uint64())
    return *u;
  // A negative int64 such as -1 has no unsigned form and yields nothing.
  if (const auto* i = json.if_int64(); i && *i >= 0)
    return static_cast<std::uint64_t>(*i);
  return std::nullopt;
}

/// True when no number inside `json` is an infinity or NaN, which JSON cannot write. Walks the
/// value with a list of its own, not the thread's stack.
bool holdsOnlyFiniteNumbers(const boost::json::value& json) {
  std::vector<const boost::json::value*> pending{&json};
  while (!pending.empty()) {
    const auto* value = pending.back();
    pending.pop_back();
    // Visiting order does not matter, because the first non-finite double found ends the walk with
    // false.
    if (const auto* number = value->if_double(); number && !std::isfinite(*number))
      return false;
    if (const auto* array = value->if_array()) {
      for (const auto& item : *array)
        pending.push_back(&item);
    } else if (const auto* object = value->if_object()) {
      for (const auto& member : *object)
        pending.push_back(&member.value());
    }
  }
  return true;
}

} // namespace

std::optional<std::string> JSONObjectReader::optionalText(std::string_view key) {
  const auto* member = lookup(key, false);
  if (!member)
    return std::nullopt;
  if (const auto* text = member->if_string())
    return std::string(*text);
  // A present member of another kind, such as a number where a string is expected, records a type
  // mismatch and returns nothing.
  typeMismatch(key, "a string", *member);
  return std::nullopt;
}

std::optional<std::int64_t> JSONObjectReader::optionalInt64(std::string_view key) {
  const auto* member = lookup(key, false);
  if (!member)
    return std::nullopt;
  if (auto value = fitInt64(*member))
    return value;
  // An integer that is present but out of range is reported as dataCorrupted, apart from a wrong
  // kind such as a string or the double 3.0, which gets typeMismatch.
  if (member->is_int64() || member->is_uint64())
    fail({"dataCorrupted: key \"" + std::string(key) + "\" in " + typeName_ +
          " holds an integer that does not fit in a signed 64-bit integer"});
  else
    typeMismatch(key, "an integer", *member);
  return std::nullopt;
}

std::optional<std::uint64_t> JSONObjectReader::optionalUInt64(std::string_view key) {
  const auto* member = lookup(key, false);
  if (!member)
    return std::nullopt;
  if (auto value = fitUInt64(*member))
    return value;
  // An integer can fail fitUInt64 only as a negative int64, so -5 gives dataCorrupted while 2.5
  // gives typeMismatch.
  if (member->is_int64())
    fail({"dataCorrupted: key \"" + std::string(key) + "\" in " + typeName_ +
          " holds a negative integer where an unsigned 64-bit integer is expected"});
  else
    typeMismatch(key, "an unsigned integer", *member);
  return std::nullopt;
}

std::string JSONObjectReader::text(std::string_view key) {
  // lookup runs twice. The required call records keyNotFound or valueNotFound, and the optional
  // call does the type check. The empty string returned on failure never reaches a record, because
  // result() returns the failure instead.
  if (!lookup(key, true))
    return {};
  return optionalText(key).value_or(std::string());
}

// Same two-step pattern as text(); every failure yields 0.
std::int64_t JSONObjectReader::int64(std::string_view key) {
  if (!lookup(key, true))
    return 0;
  return optionalInt64(key).value_or(0);
}

std::uint64_t JSONObjectReader::uint64(std::string_view key) {
  if (!lookup(key, true))
    return 0;
  return optionalUInt64(key).value_or(0);
}

double JSONObjectReader::number(std::string_view key) {
  const auto* member = lookup(key, true);
  if (!member)
    return 0;
  if (const auto* d = member->if_double()) {
    // The parser reads a number beyond a double's range as an infinity; no JSON number is one.
    if (!std::isfinite(*d)) {
      fail({"dataCorrupted: key \"" + std::string(key) + "\" in " + typeName_ +
            " holds a number that does not fit in a double"});
      return 0;
    }
    return *d;
  }
  // Integers are widened to double, and those beyond 2^53 lose precision: 2^53+1 becomes 2^53.
  if (const auto* i = member->if_int64())
    return static_cast<double>(*i);
  if (const auto* u = member->if_uint64())
    return static_cast<double>(*u);
  typeMismatch(key, "a number", *member);
  return 0;
}

DecodeResult<boost::json::value> parseJSON(std::string_view text) {
  constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
  // Only one leading mark is removed; a second one reaches the parser and fails it.
  if (text.starts_with(byteOrderMark))
    text.remove_prefix(byteOrderMark.size());
  boost::json::parse_options options;
  // Input nested deeper than this fails to parse and is reported as dataCorrupted below.
  options.max_depth = maxJSONNestingDepth;
  boost::system::error_code ec;
  // Failures come back through ec, so a parse error becomes a DecodingError value rather than an
  // exception.
  auto json = platform::parseJSONText(text, ec, options);
  if (ec)
    return DecodingError{"dataCorrupted: the given data was not valid JSON (" + ec.message() + ")"};
  return json;
}

EncodeResult serializeJSON(const boost::json::value& json) {
  // Checked first, so a non-finite number fails with its own description before any text is
  // produced.
  if (!holdsOnlyFiniteNumbers(json))
    return EncodingError{"invalidValue: a number to encode is not finite"};
  auto text = boost::json::serialize(json);
  // The check covers the whole output, so a key or a string value holding invalid UTF-8 fails the
  // encoding.
  if (!platform::isValidUTF8(text))
    return EncodingError{"invalidValue: a text to encode is not valid UTF-8"};
  // in_place_value explicitly constructs the success alternative from the text.
  return {boost::system::in_place_value, std::move(text)};
}

void throw_exception_from_error(const DecodingError& error,
                                const boost::source_location& location) {
  // boost::system::result finds this by argument-dependent lookup when value() is called on a
  // failure. The description becomes the exception's what() text, and the location is attached.
  boost::throw_with_location(std::runtime_error(error.description), location);
}

void throw_exception_from_error(const EncodingError& error,
                                const boost::source_location& location) {
  boost::throw_with_location(std::runtime_error(error.description), location);
}

} // namespace ombrix
