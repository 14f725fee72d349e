#pragma once

#include "platform/foundation/Value.h"

#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace ombrix {

/// Why a JSON value could not be read as a record. Decoders report it as a value; no partial
/// record is ever produced.
struct DecodingError {
  std::string description;
  friend bool operator==(const DecodingError&, const DecodingError&) = default;
};

/// Why a record could not be written as JSON (a text that is not valid UTF-8).
struct EncodingError {
  std::string description;
  friend bool operator==(const EncodingError&, const EncodingError&) = default;
};

/// Either a value or the error that prevented it.
template <class T, class E = DecodingError> class Expected {
public:
  Expected(T value) : storage_(std::in_place_index<0>, std::move(value)) {}
  Expected(E error) : storage_(std::in_place_index<1>, std::move(error)) {}

  bool hasValue() const { return storage_.index() == 0; }
  explicit operator bool() const { return hasValue(); }

  T& value() & { return std::get<0>(storage_); }
  const T& value() const& { return std::get<0>(storage_); }
  T&& value() && { return std::get<0>(std::move(storage_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const E& error() const { return std::get<1>(storage_); }

private:
  std::variant<T, E> storage_;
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
  /// Any JSON number (integer or not).
  double number(std::string_view key);

  std::optional<std::string> optionalText(std::string_view key);
  std::optional<std::int64_t> optionalInt64(std::string_view key);
  std::optional<std::uint64_t> optionalUInt64(std::string_view key);
  /// The member's value when it is present and not null.
  const boost::json::value* optionalValue(std::string_view key);
  /// The member's value, which must be present and not null.
  const boost::json::value* requiredValue(std::string_view key);

  /// Records a failure found by the caller (the first one wins).
  void fail(DecodingError error);
  const std::optional<DecodingError>& failure() const { return failure_; }
  /// The decoded record, or the first failure met while reading it (then no record is made).
  template <class T> Expected<T> result(T record) const {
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

/// Parses JSON text strictly (UTF-8 checked, no comments, no trailing commas).
Expected<boost::json::value> parseJSON(std::string_view text);

/// Compact JSON text of `json`; fails when a text inside is not valid UTF-8.
Expected<std::string, EncodingError> serializeJSON(const boost::json::value& json);

/// Writes a record compactly, keys in the record's order.
template <class T> Expected<std::string, EncodingError> encodeJSON(const T& record) {
  return serializeJSON(record.toJSON());
}

/// Parses `text` and decodes it as `T` through `T::fromJSON`.
template <class T> Expected<T> decodeJSON(std::string_view text) {
  auto json = parseJSON(text);
  if (!json)
    return json.error();
  return T::fromJSON(*json);
}

template <class T> Expected<T> decodeJSON(const platform::Data& data) {
  return decodeJSON<T>(
      std::string_view(reinterpret_cast<const char*>(data.bytes.data()), data.bytes.size()));
}

} // namespace ombrix
