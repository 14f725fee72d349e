/*
 * Defines one converter specialisation per accepted parameter type, each with a static from(value,
 * index) that returns the converted value or throws ArgumentError naming the argument's index.
 * Kind mismatches go through wrongKind, which reports the expected description and the actual
 * kind; being noreturn, it lets each from end without a return statement. The optional<T>
 * converter wraps any other converter by accepting null, and IsOptionalArgument marks which
 * parameter types count as optional.
 */
#pragma once

#include "platform/foundation/Value.h"

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace platform {

/// A JavaScript argument that cannot become the type a module function declares.
class ArgumentError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

/// Converts JavaScript values into the C++ types module functions declare, and results back.
template <class T> struct ArgumentConverter;

namespace detail {
[[noreturn]] inline void wrongKind(std::size_t index, const char* expected, const Value& got) {
  throw ArgumentError("argument " + std::to_string(index) + " must be " + expected + ", got " +
                      kindName(got.kind()));
}
} // namespace detail

template <> struct ArgumentConverter<Value> {
  // Passes any value through unchanged, null included, so this converter never throws.
  static Value from(const Value& value, std::size_t) { return value; }
};

template <> struct ArgumentConverter<bool> {
  static bool from(const Value& value, std::size_t index) {
    if (const auto* b = value.asBool())
      return *b;
    detail::wrongKind(index, "a boolean", value);
  }
};

template <> struct ArgumentConverter<std::int64_t> {
  static std::int64_t from(const Value& value, std::size_t index) {
    if (auto number = value.toInt64())
      return *number;
    // A number that toInt64 does not accept gets the integer message instead of a kind mismatch.
    if (value.isNumber())
      throw ArgumentError("argument " + std::to_string(index) + " must be an integer");
    detail::wrongKind(index, "an integer", value);
  }
};

template <> struct ArgumentConverter<double> {
  static double from(const Value& value, std::size_t index) {
    if (auto number = value.toDouble())
      return *number;
    detail::wrongKind(index, "a number", value);
  }
};

template <> struct ArgumentConverter<std::string> {
  static std::string from(const Value& value, std::size_t index) {
    if (const auto* text = value.asText())
      return *text;
    detail::wrongKind(index, "a text", value);
  }
};

template <> struct ArgumentConverter<Dictionary> {
  static Dictionary from(const Value& value, std::size_t index) {
    if (const auto* dictionary = value.asDictionary())
      return *dictionary;
    detail::wrongKind(index, "an object", value);
  }
};

template <> struct ArgumentConverter<Array> {
  static Array from(const Value& value, std::size_t index) {
    if (const auto* array = value.asArray())
      return *array;
    detail::wrongKind(index, "an array", value);
  }
};

template <> struct ArgumentConverter<std::map<std::string, std::string>> {
  static std::map<std::string, std::string> from(const Value& value, std::size_t index) {
    const auto* dictionary = value.asDictionary();
    if (!dictionary)
      detail::wrongKind(index, "an object of texts", value);
    std::map<std::string, std::string> result;
    for (const auto& [key, item] : *dictionary) {
      const auto* name = key.asText();
      const auto* text = item.asText();
      // Both keys and values must be texts, and one non-text entry rejects the whole object;
      // emplace leaves an already present key unchanged.
      if (!name || !text)
        throw ArgumentError("argument " + std::to_string(index) +
                            " must be an object whose values are texts");
      result.emplace(*name, *text);
    }
    return result;
  }
};

template <class T> struct ArgumentConverter<std::optional<T>> {
  static std::optional<T> from(const Value& value, std::size_t index) {
    // Null becomes nullopt; any other value goes to T's converter with the same index, so a
    // mismatch reports what T expects.
    if (value.isNull())
      return std::nullopt;
    return ArgumentConverter<T>::from(value, index);
  }
};

template <class T> struct IsOptionalArgument : std::false_type {};
template <class T> struct IsOptionalArgument<std::optional<T>> : std::true_type {};
// Value is marked optional alongside std::optional<T>; every other type is not.
template <> struct IsOptionalArgument<Value> : std::true_type {};

} // namespace platform
