#pragma once

#include "ombrix-sdk/OmbrixJSON.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

// A wire record lists its members once, as a tuple of `JSONField`s in the record's order; that one
// list writes the record (`encodeFields`) and reads it (`decodeFields`). How a member is written
// and read follows from its type (`JSONCodec`): a plain member is required and always written, an
// optional one is written only when present (never as null) and read as absent when missing or
// null.

namespace ombrix {

/// How a member of type `T` is written into a JSON object and read back from one. Specialised for
/// each member type a record may hold.
template <class T> struct JSONCodec;

template <> struct JSONCodec<std::string> {
  static void encode(boost::json::object& object, std::string_view key, const std::string& text) {
    object[key] = text;
  }
  static std::string decode(JSONObjectReader& reader, std::string_view key) {
    return reader.text(key);
  }
};

template <> struct JSONCodec<std::int64_t> {
  static void encode(boost::json::object& object, std::string_view key, std::int64_t number) {
    object[key] = number;
  }
  static std::int64_t decode(JSONObjectReader& reader, std::string_view key) {
    return reader.int64(key);
  }
};

template <> struct JSONCodec<std::uint64_t> {
  static void encode(boost::json::object& object, std::string_view key, std::uint64_t number) {
    object[key] = number;
  }
  static std::uint64_t decode(JSONObjectReader& reader, std::string_view key) {
    return reader.uint64(key);
  }
};

/// Written as a JSON number; read from any JSON number, integer or not.
template <> struct JSONCodec<double> {
  static void encode(boost::json::object& object, std::string_view key, double number) {
    object[key] = number;
  }
  static double decode(JSONObjectReader& reader, std::string_view key) {
    return reader.number(key);
  }
};

/// Optional members share one way of writing: the value's own, and only when present.
template <class T> struct OptionalJSONEncoding {
  static void encode(boost::json::object& object, std::string_view key,
                     const std::optional<T>& value) {
    if (value)
      JSONCodec<T>::encode(object, key, *value);
  }
};

template <> struct JSONCodec<std::optional<std::string>> : OptionalJSONEncoding<std::string> {
  static std::optional<std::string> decode(JSONObjectReader& reader, std::string_view key) {
    return reader.optionalText(key);
  }
};

template <> struct JSONCodec<std::optional<std::int64_t>> : OptionalJSONEncoding<std::int64_t> {
  static std::optional<std::int64_t> decode(JSONObjectReader& reader, std::string_view key) {
    return reader.optionalInt64(key);
  }
};

template <> struct JSONCodec<std::optional<std::uint64_t>> : OptionalJSONEncoding<std::uint64_t> {
  static std::optional<std::uint64_t> decode(JSONObjectReader& reader, std::string_view key) {
    return reader.optionalUInt64(key);
  }
};

/// An optional nested record (a reply's payload), written as its own object when present.
template <JSONRecord T> struct JSONCodec<std::optional<T>> {
  static void encode(boost::json::object& object, std::string_view key,
                     const std::optional<T>& record) {
    if (record)
      object[key] = record->toJSON();
  }
  static std::optional<T> decode(JSONObjectReader& reader, std::string_view key) {
    return reader.template optionalRecord<T>(key);
  }
};

/// A required list of records, written as a JSON array in the list's order.
template <JSONRecord T> struct JSONCodec<std::vector<T>> {
  static void encode(boost::json::object& object, std::string_view key,
                     const std::vector<T>& records) {
    boost::json::array array;
    array.reserve(records.size());
    for (const auto& record : records)
      array.push_back(record.toJSON());
    object[key] = std::move(array);
  }
  static std::vector<T> decode(JSONObjectReader& reader, std::string_view key) {
    return reader.template recordList<T>(key);
  }
};

/// One member of a wire record: its JSON key and where the record holds it.
template <class Record, class Member> struct JSONField {
  constexpr JSONField(std::string_view key, Member Record::*member) : key(key), member(member) {}

  std::string_view key;
  Member Record::*member;
};

/// The JSON object of `record`: each field of `fields` in turn, keys in that order.
template <class Record, class... Members>
boost::json::value encodeFields(const Record& record,
                                const std::tuple<JSONField<Record, Members>...>& fields) {
  boost::json::object object;
  std::apply(
      [&](const auto&... field) {
        (JSONCodec<Members>::encode(object, field.key, record.*(field.member)), ...);
      },
      fields);
  return object;
}

/// Reads `fields` from `json` in their order into `record` (a default record unless given);
/// the first failure is the result, named after `typeName`, and no record is made.
template <class Record, class... Members>
DecodeResult<Record> decodeFields(const boost::json::value& json, std::string_view typeName,
                                  const std::tuple<JSONField<Record, Members>...>& fields,
                                  Record record = Record()) {
  JSONObjectReader reader(json, typeName);
  std::apply(
      [&](const auto&... field) {
        ((record.*(field.member) = JSONCodec<Members>::decode(reader, field.key)), ...);
      },
      fields);
  return reader.result(std::move(record));
}

} // namespace ombrix
