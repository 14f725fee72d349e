#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace platform {

class Value;

/// Raw bytes, the platform's data object.
struct Data {
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const Data&, const Data&) = default;
};

/// A point in time, the platform's date object: seconds since 1970-01-01 00:00:00 UTC.
struct Date {
  double secondsSince1970 = 0;
  static Date now();
  friend bool operator==(const Date&, const Date&) = default;
};

/// An ordered list of values.
class Array {
public:
  Array() = default;
  Array(std::initializer_list<Value> values);

  std::vector<Value>& items() { return items_; }
  const std::vector<Value>& items() const { return items_; }
  std::size_t size() const;
  bool empty() const;
  const Value& operator[](std::size_t index) const;
  void push_back(Value value);

  std::vector<Value>::const_iterator begin() const;
  std::vector<Value>::const_iterator end() const;

  friend bool operator==(const Array&, const Array&);

private:
  std::vector<Value> items_;
};

/// A dictionary whose keys may be values of any kind. Entries keep the order in which they were
/// first inserted; setting an existing key replaces its value in place.
class Dictionary {
public:
  using Entry = std::pair<Value, Value>;

  Dictionary() = default;
  Dictionary(std::initializer_list<Entry> entries);

  /// The value under `key`, or nullptr when there is none.
  const Value* find(const Value& key) const;
  Value* find(const Value& key);
  const Value* find(std::string_view textKey) const;
  Value* find(std::string_view textKey);
  bool contains(const Value& key) const { return find(key) != nullptr; }

  void set(Value key, Value value);
  bool remove(const Value& key);

  std::size_t size() const;
  bool empty() const;
  const std::vector<Entry>& entries() const { return entries_; }
  std::vector<Entry>::const_iterator begin() const;
  std::vector<Entry>::const_iterator end() const;

  friend bool operator==(const Dictionary&, const Dictionary&);

private:
  std::vector<Entry> entries_;
};

/// The platform's dynamic value: what crosses to JavaScript, what the defaults store holds and
/// what a notification's user info is made of.
class Value {
public:
  enum class Kind {
    null,
    boolean,
    integer,
    unsignedInteger,
    real,
    text,
    data,
    date,
    array,
    dictionary
  };
  using Storage = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double,
                               std::string, Data, Date, Array, Dictionary>;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool value) : storage_(value) {}
  Value(int value) : storage_(std::int64_t{value}) {}
  Value(long value) : storage_(std::int64_t{value}) {}
  Value(long long value) : storage_(static_cast<std::int64_t>(value)) {}
  Value(unsigned value) : storage_(std::int64_t{value}) {}
  Value(unsigned long value) : storage_(static_cast<std::uint64_t>(value)) {}
  Value(unsigned long long value) : storage_(static_cast<std::uint64_t>(value)) {}
  Value(double value) : storage_(value) {}
  Value(const char* value) : storage_(std::string(value)) {}
  Value(std::string value) : storage_(std::move(value)) {}
  Value(std::string_view value) : storage_(std::string(value)) {}
  Value(Data value) : storage_(std::move(value)) {}
  Value(Date value) : storage_(value) {}
  Value(Array value) : storage_(std::move(value)) {}
  Value(Dictionary value) : storage_(std::move(value)) {}

  Kind kind() const { return static_cast<Kind>(storage_.index()); }
  bool isNull() const { return kind() == Kind::null; }
  bool isBool() const { return kind() == Kind::boolean; }
  /// True for signed and unsigned integers and reals.
  bool isNumber() const;
  bool isText() const { return kind() == Kind::text; }
  bool isArray() const { return kind() == Kind::array; }
  bool isDictionary() const { return kind() == Kind::dictionary; }

  const bool* asBool() const { return std::get_if<bool>(&storage_); }
  const std::string* asText() const { return std::get_if<std::string>(&storage_); }
  const Data* asData() const { return std::get_if<Data>(&storage_); }
  const Date* asDate() const { return std::get_if<Date>(&storage_); }
  const Array* asArray() const { return std::get_if<Array>(&storage_); }
  Array* asArray() { return std::get_if<Array>(&storage_); }
  const Dictionary* asDictionary() const { return std::get_if<Dictionary>(&storage_); }
  Dictionary* asDictionary() { return std::get_if<Dictionary>(&storage_); }

  /// The number as a signed 64-bit integer when it is an integer that fits, or a real with no
  /// fraction that fits; absent otherwise.
  std::optional<std::int64_t> toInt64() const;
  /// The number as an unsigned 64-bit integer under the same rules.
  std::optional<std::uint64_t> toUInt64() const;
  /// Any number as a double; absent for other kinds.
  std::optional<double> toDouble() const;

  /// Dictionary member lookup by text key; nullptr when this is no dictionary or has no such key.
  const Value* member(std::string_view key) const;

  const Storage& storage() const { return storage_; }

  friend bool operator==(const Value&, const Value&);

private:
  Storage storage_;
};

// Defined here, where `Value` is complete: the containers' members need its size.
inline std::size_t Array::size() const {
  return items_.size();
}
inline bool Array::empty() const {
  return items_.empty();
}
inline std::vector<Value>::const_iterator Array::begin() const {
  return items_.begin();
}
inline std::vector<Value>::const_iterator Array::end() const {
  return items_.end();
}
inline std::size_t Dictionary::size() const {
  return entries_.size();
}
inline bool Dictionary::empty() const {
  return entries_.empty();
}
inline std::vector<Dictionary::Entry>::const_iterator Dictionary::begin() const {
  return entries_.begin();
}
inline std::vector<Dictionary::Entry>::const_iterator Dictionary::end() const {
  return entries_.end();
}

/// A short readable rendering for logs and error messages (not JSON).
std::string describe(const Value& value);
const char* kindName(Value::Kind kind);

} // namespace platform
