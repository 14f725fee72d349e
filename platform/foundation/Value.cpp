/*
 * Implements the dynamic value and its two containers. Array wraps a vector, and Dictionary keeps
 * insertion-ordered pairs that it searches linearly. Value holds a variant whose index is its
 * Kind. The numeric conversions read integers and reals across their representations, and equality
 * builds on them: numbers of different kinds compare by value, while every other kind compares by
 * variant. Dictionary lookup uses that equality, so the keys 1 and 1.0 name the same entry, and
 * describe renders any value recursively for logs.
 */
#include "platform/foundation/Value.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <sstream>

namespace platform {

Date Date::now() {
  using namespace std::chrono;
  // System-clock time since its epoch becomes fractional seconds in a double, so the sub-second
  // part is kept.
  return Date{duration<double>(system_clock::now().time_since_epoch()).count()};
}

Array::Array(std::initializer_list<Value> values) : items_(values) {}

const Value& Array::operator[](std::size_t index) const {
  // `at` throws std::out_of_range for an index past the end instead of reading outside the vector.
  return items_.at(index);
}

void Array::push_back(Value value) {
  items_.push_back(std::move(value));
}

bool operator==(const Array& lhs, const Array& rhs) {
  // Compares element by element with Value equality, so an array holding 1 equals one holding 1.0.
  return lhs.items_ == rhs.items_;
}

// Goes through set, so a key listed twice keeps its first position and its last value.
Dictionary::Dictionary(std::initializer_list<Entry> entries) {
  for (const auto& entry : entries)
    set(entry.first, entry.second);
}

// A linear search with Value equality, so the cost grows with the number of entries, and a numeric
// key matches any equal number of another kind.
const Value* Dictionary::find(const Value& key) const {
  for (const auto& entry : entries_)
    if (entry.first == key)
      return &entry.second;
  return nullptr;
}

Value* Dictionary::find(const Value& key) {
  for (auto& entry : entries_)
    if (entry.first == key)
      return &entry.second;
  return nullptr;
}

// The text overloads match only text keys, compared byte for byte; a number key is never found
// this way.
const Value* Dictionary::find(std::string_view textKey) const {
  for (const auto& entry : entries_)
    if (const auto* text = entry.first.asText(); text && *text == textKey)
      return &entry.second;
  return nullptr;
}

Value* Dictionary::find(std::string_view textKey) {
  for (auto& entry : entries_)
    if (const auto* text = entry.first.asText(); text && *text == textKey)
      return &entry.second;
  return nullptr;
}

void Dictionary::set(Value key, Value value) {
  if (auto* existing = find(key)) {
    *existing = std::move(value);
    return;
  }
  // Only set, remove and the constructor change the entries, and set never appends a key already
  // present, so keys stay unique under Value equality.
  entries_.emplace_back(std::move(key), std::move(value));
}

bool Dictionary::remove(const Value& key) {
  // Removes at most one entry, which is enough because keys are unique.
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->first == key) {
      entries_.erase(it);
      return true;
    }
  }
  return false;
}

// Equal sizes plus every left key found on the right with an equal value is enough because keys
// are unique; order does not count, so {a = 1; b = 2} equals {b = 2; a = 1}.
bool operator==(const Dictionary& lhs, const Dictionary& rhs) {
  if (lhs.size() != rhs.size())
    return false;
  for (const auto& [key, value] : lhs.entries_) {
    const auto* other = rhs.find(key);
    if (!other || !(*other == value))
      return false;
  }
  return true;
}

bool Value::isNumber() const {
  auto k = kind();
  return k == Kind::integer || k == Kind::unsignedInteger || k == Kind::real;
}

std::optional<std::int64_t> Value::toInt64() const {
  if (const auto* i = std::get_if<std::int64_t>(&storage_))
    return *i;
  // An unsigned value above the signed maximum, such as 2^63, has no signed form.
  if (const auto* u = std::get_if<std::uint64_t>(&storage_)) {
    if (*u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return static_cast<std::int64_t>(*u);
    return std::nullopt;
  }
  // 3.0 gives 3, while 3.5, NaN and infinities give nothing; -2^63 is included because it is
  // exactly representable.
  if (const auto* d = std::get_if<double>(&storage_)) {
    // 2^63 is exactly representable; anything at or above it does not fit.
    if (std::isfinite(*d) && std::trunc(*d) == *d && *d >= -9223372036854775808.0 &&
        *d < 9223372036854775808.0)
      return static_cast<std::int64_t>(*d);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> Value::toUInt64() const {
  if (const auto* i = std::get_if<std::int64_t>(&storage_)) {
    if (*i >= 0)
      return static_cast<std::uint64_t>(*i);
    return std::nullopt;
  }
  if (const auto* u = std::get_if<std::uint64_t>(&storage_))
    return *u;
  if (const auto* d = std::get_if<double>(&storage_)) {
    // The bound is 2^64 exclusive, the first double that no longer fits; -0.0 passes the `>= 0`
    // test and gives 0.
    if (std::isfinite(*d) && std::trunc(*d) == *d && *d >= 0 && *d < 18446744073709551616.0)
      return static_cast<std::uint64_t>(*d);
  }
  return std::nullopt;
}

// Large integers may round: 2^53 + 1 becomes 2^53.
std::optional<double> Value::toDouble() const {
  if (const auto* i = std::get_if<std::int64_t>(&storage_))
    return static_cast<double>(*i);
  if (const auto* u = std::get_if<std::uint64_t>(&storage_))
    return static_cast<double>(*u);
  if (const auto* d = std::get_if<double>(&storage_))
    return *d;
  return std::nullopt;
}

const Value* Value::member(std::string_view key) const {
  const auto* dictionary = asDictionary();
  return dictionary ? dictionary->find(key) : nullptr;
}

bool operator==(const Value& lhs, const Value& rhs) {
  // Numbers compare by value across their representations, as the platform's number objects do.
  if (lhs.isNumber() && rhs.isNumber()) {
    // For two integers, the values are compared as signed when both fit and otherwise as unsigned.
    // For -1 and the unsigned maximum, neither path has both values, so the result is false.
    if (lhs.kind() != Value::Kind::real && rhs.kind() != Value::Kind::real) {
      auto l = lhs.toInt64();
      auto r = rhs.toInt64();
      if (l && r)
        return *l == *r;
      auto lu = lhs.toUInt64();
      auto ru = rhs.toUInt64();
      return lu && ru && *lu == *ru;
    }
    // Two reals use plain double comparison, so NaN never equals itself.
    if (lhs.kind() == Value::Kind::real && rhs.kind() == Value::Kind::real)
      return *lhs.toDouble() == *rhs.toDouble();
    // A real and an integer are equal only when the real is exactly that integer: near the
    // limits of the integer range a double stands for many integers and must not match them all.
    const Value& real = lhs.kind() == Value::Kind::real ? lhs : rhs;
    const Value& integer = lhs.kind() == Value::Kind::real ? rhs : lhs;
    // A real with a fraction gives an empty optional, which never equals a filled one: 2.5 differs
    // from 2.
    if (auto i = integer.toInt64())
      return real.toInt64() == i;
    // Reached only for an unsigned integer above the signed maximum. The real
    // 9223372036854775808.0 and the unsigned 2^63 both give 2^63 and are equal.
    return real.toUInt64() == integer.toUInt64();
  }
  // Numbers against other kinds, and all other kinds, use variant equality: a different
  // alternative is unequal, and arrays and dictionaries recurse through their own operators.
  return lhs.storage_ == rhs.storage_;
}

// All three number kinds share one name, as isNumber groups them.
const char* kindName(Value::Kind kind) {
  switch (kind) {
  case Value::Kind::null:
    return "null";
  case Value::Kind::boolean:
    return "boolean";
  case Value::Kind::integer:
  case Value::Kind::unsignedInteger:
  case Value::Kind::real:
    return "number";
  case Value::Kind::text:
    return "text";
  case Value::Kind::data:
    return "data";
  case Value::Kind::date:
    return "date";
  case Value::Kind::array:
    return "array";
  case Value::Kind::dictionary:
    return "dictionary";
  }
  // Reached only by a Kind value outside the enumerators.
  return "unknown";
}

namespace {

// Renders arrays as (a, b) and dictionaries as {key = value; ...} in entry order, recursing
// through both.
void describeInto(std::ostringstream& out, const Value& value) {
  switch (value.kind()) {
  case Value::Kind::null:
    out << "null";
    break;
  case Value::Kind::boolean:
    out << (*value.asBool() ? "true" : "false");
    break;
  case Value::Kind::integer:
    out << *value.toInt64();
    break;
  case Value::Kind::unsignedInteger:
    out << *value.toUInt64();
    break;
  case Value::Kind::real: {
    // The shortest text that reads back to the same double: a stream's default six significant
    // digits would turn 1234567.5 into "1.23457e+06" and lose the value.
    std::array<char, 32> text{};
    // Without a format, to_chars writes the shortest round-trip text with no terminator, so the
    // length is taken from `ptr`.
    const auto written = std::to_chars(text.data(), text.data() + text.size(), *value.toDouble());
    out.write(text.data(), written.ptr - text.data());
    break;
  }
  case Value::Kind::text:
    // Text is written unquoted, so the text "1" and the number 1 render alike.
    out << *value.asText();
    break;
  case Value::Kind::data:
    out << "<" << value.asData()->bytes.size() << " bytes>";
    break;
  case Value::Kind::date:
    // A date shows its raw seconds since 1970, not a calendar form.
    out << "<date " << value.asDate()->secondsSince1970 << ">";
    break;
  case Value::Kind::array: {
    out << "(";
    const char* separator = "";
    for (const auto& item : *value.asArray()) {
      out << separator;
      describeInto(out, item);
      separator = ", ";
    }
    out << ")";
    break;
  }
  case Value::Kind::dictionary: {
    out << "{";
    const char* separator = "";
    for (const auto& [key, item] : *value.asDictionary()) {
      out << separator;
      describeInto(out, key);
      out << " = ";
      describeInto(out, item);
      separator = "; ";
    }
    out << "}";
    break;
  }
  }
}

} // namespace

std::string describe(const Value& value) {
  std::ostringstream out;
  describeInto(out, value);
  return out.str();
}

} // namespace platform
