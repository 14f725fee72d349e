#pragma once

#include "platform/foundation/Value.h"

#include <boost/json/value.hpp>
#include <boost/system/result.hpp>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ombrix {

/// Why a JSON value could not be read as a record. Decoders report it as a value; no partial
/// record is ever produced.
struct DecodingError {
  std::string description;
  friend bool operator==(const DecodingError&, const DecodingError&) = default;
};

/// Why a record could not be written as JSON (a text that is not valid UTF-8, a number that is not
/// finite).
struct EncodingError {
  std::string description;
  friend bool operator==(const EncodingError&, const EncodingError&) = default;
};

/// A decoded value or why it could not be read.
template <class T> using DecodeResult = boost::system::result<T, DecodingError>;
/// JSON text or why it could not be written.
using EncodeResult = boost::system::result<std::string, EncodingError>;

/// Throws the error as a `std::runtime_error`: what `value()` of a failed result does.
[[noreturn]] void throw_exception_from_error(const DecodingError& error,
                                             const boost::source_location& location);
[[noreturn]] void throw_exception_from_error(const EncodingError& error,
                                             const boost::source_location& location);

/// A record the wire format carries as one JSON object: written by `toJSON()`, read by
/// `fromJSON()`.
template <class T>
concept JSONRecord = requires(const T& record, const boost::json::value& json) {
  { record.toJSON() } -> std::convertible_to<boost::json::value>;
  { T::fromJSON(json) } -> std::same_as<DecodeResult<T>>;
};

/// Reads the members of one JSON object by the wire format's rules: a required member must be
/// present with the member's JSON type (integers must fit the field's width); an optional member
/// may be missing or null; unknown members are ignored. The first failure is kept and every later
/// read returns a default value, so a decoder reads all fields and then asks `failure()`.
class JSONObjectReader {
public:
  /// `typeName` names the record in error descriptions.
  JSONObjectReader(const boost::json::value& json, std::string_view typeName);

  std::string text(std::string_view key);
  std::int64_t int64(std::string_view key);
  std::uint64_t uint64(std::string_view key);
  /// Any JSON number (integer or not) within a double's range.
  double number(std::string_view key);

  std::optional<std::string> optionalText(std::string_view key);
  std::optional<std::int64_t> optionalInt64(std::string_view key);
  std::optional<std::uint64_t> optionalUInt64(std::string_view key);
  /// The member's value when it is present and not null.
  const boost::json::value* optionalValue(std::string_view key);
  /// The member's value, which must be present and not null.
  const boost::json::value* requiredValue(std::string_view key);

  /// The member read as the record `T` when it is present and not null; a failure inside the
  /// record fails this one, with the key in front of its description.
  template <JSONRecord T> std::optional<T> optionalRecord(std::string_view key) {
    const auto* member = optionalValue(key);
    if (!member)
      return std::nullopt;
    auto decoded = T::fromJSON(*member);
    if (!decoded) {
      fail({"at \"" + std::string(key) + "\": " + decoded.error().description});
      return std::nullopt;
    }
    return std::move(decoded).value();
  }

  /// The member, a required array, read element by element as records `T` in order; the first
  /// element that fails fails this record, with the key and index in front of its description.
  template <JSONRecord T> std::vector<T> recordList(std::string_view key) {
    std::vector<T> records;
    const auto* member = requiredValue(key);
    if (!member)
      return records;
    const auto* array = member->if_array();
    if (!array) {
      typeMismatch(key, "an array", *member);
      return records;
    }
    records.reserve(array->size());
    for (std::size_t index = 0; index < array->size(); ++index) {
      auto decoded = T::fromJSON((*array)[index]);
      if (!decoded) {
        fail({"at \"" + std::string(key) + "\"[" + std::to_string(index) +
              "]: " + decoded.error().description});
        break;
      }
      records.push_back(std::move(decoded).value());
    }
    return records;
  }

  /// Records a failure found by the caller (the first one wins).
  void fail(DecodingError error);
  const std::optional<DecodingError>& failure() const { return failure_; }
  /// The decoded record, or the first failure met while reading it (then no record is made).
  template <class T> [[nodiscard]] DecodeResult<T> result(T record) const {
    if (failure_)
      return *failure_;
    return record;
  }

private:
  const boost::json::value* lookup(std::string_view key, bool required);
  void typeMismatch(std::string_view key, std::string_view expected, const boost::json::value& got);

  const boost::json::object* object_ = nullptr;
  std::string typeName_;
  std::optional<DecodingError> failure_;
};

/// The JSON kind of `json` in words ("a string", "a number", ...), for error descriptions.
std::string_view describeJSONKind(const boost::json::value& json);

/// How deep arrays and objects may nest in a text `parseJSON` accepts, counting the outermost
/// one. Members a record does not know may hold deep structures of their own; the bound keeps the
/// parser's recursion, and the value's destruction, within a thread's stack.
inline constexpr std::size_t maxJSONNestingDepth = 512;

/// Parses JSON text strictly (UTF-8 checked, no comments, no trailing commas). One leading UTF-8
/// byte-order mark is skipped; arrays and objects may nest up to `maxJSONNestingDepth` deep.
[[nodiscard]] DecodeResult<boost::json::value> parseJSON(std::string_view text);

/// Compact JSON text of `json`; fails when a text inside is not valid UTF-8 or a number is not
/// finite (JSON has no infinity or NaN).
[[nodiscard]] EncodeResult serializeJSON(const boost::json::value& json);

/// Writes a record compactly, keys in the record's order.
template <JSONRecord T> [[nodiscard]] EncodeResult encodeJSON(const T& record) {
  return serializeJSON(record.toJSON());
}

/// Parses `text` and decodes it as `T` through `T::fromJSON`.
template <JSONRecord T> [[nodiscard]] DecodeResult<T> decodeJSON(std::string_view text) {
  auto json = parseJSON(text);
  if (!json)
    return json.error();
  return T::fromJSON(*json);
}

template <JSONRecord T> [[nodiscard]] DecodeResult<T> decodeJSON(const platform::Data& data) {
  return decodeJSON<T>(
      std::string_view(reinterpret_cast<const char*>(data.bytes.data()), data.bytes.size()));
}

} // namespace ombrix
