/*
 * Converts `Value`s to and from property lists: XML is read and written through libplist, binary
 * is read by `BinaryPropertyListReader` and written by `BinaryPropertyListWriter`. `toNode` builds
 * a libplist tree from a `Value`, leaving out what a property list cannot hold, and `fromNode`
 * walks a tree back, skipping nodes it cannot represent. Every node tree and every buffer that
 * libplist allocates is held by a `unique_ptr` whose deleter matches it. Dates are shifted between
 * the 1970 and 2001 epochs, and integers with the sign bit set take a detour through the library's
 * XML reader and writer, which alone expose whether a value is signed or unsigned.
 */
#include "platform/bundle/PropertyListSerialization.h"

#include "platform/bundle/BinaryPropertyListReader.h"
#include "platform/bundle/BinaryPropertyListWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <plist/plist.h>

namespace platform {
namespace {

/// Seconds between 1970-01-01 and 2001-01-01, the epoch of property-list dates.
constexpr double kReferenceDateOffset = 978307200.0;

// Only a root is owned this way: children appended to a container belong to it and go with it.
struct PlistDeleter {
  void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// Releases the XML text, dictionary keys and dictionary iterators that libplist hands back.
struct FreeDeleter {
  void operator()(void* pointer) const { std::free(pointer); }
};
template <class T> using MallocPtr = std::unique_ptr<T, FreeDeleter>;

/// An unsigned integer above the signed 64-bit range. The library only writes such a value in
/// the format's unsigned (128-bit) form when its XML reader made the node, so make it that way.
plist_t newLargeUnsigned(std::uint64_t value) {
  // For example 18446744073709551615 becomes
  // "<plist><integer>18446744073709551615</integer></plist>".
  const std::string xml = "<plist><integer>" + std::to_string(value) + "</integer></plist>";
  plist_t node = nullptr;
  plist_from_xml(xml.data(), static_cast<std::uint32_t>(xml.size()), &node);
  // When the XML cannot be parsed, a plain node keeps the bits, without the unsigned form.
  return node ? node : plist_new_uint(value);
}

/// True when an integer node whose bits have the sign bit set was written in the unsigned form.
/// The library keeps that distinction only internally; its XML writer shows it as the sign.
bool isUnsignedForm(plist_t node) {
  char* xml = nullptr;
  std::uint32_t length = 0;
  plist_to_xml(node, &xml, &length);
  MallocPtr<char> owned(xml);
  if (!xml)
    return false;
  const std::string_view text(xml, length);
  const auto start = text.find("<integer>");
  // 9 is the length of "<integer>", so this tests the first character of the number: "-" means
  // signed form.
  return start != std::string_view::npos && start + 9 < text.size() && text[start + 9] != '-';
}

plist_t newDate(const Date& date) {
  // For example 978307200.5 seconds since 1970 gives 0.5 seconds since 2001; NaN or infinity
  // becomes the 2001 epoch.
  double since2001 = date.secondsSince1970 - kReferenceDateOffset;
  if (!std::isfinite(since2001))
    since2001 = 0;
  constexpr double lowest = std::numeric_limits<std::int32_t>::min();
  constexpr double highest = std::numeric_limits<std::int32_t>::max();
  // `floor`, not truncation, keeps the fraction in [0, 1): -1.25 gives seconds -2 and micros
  // 750000.
  double seconds = std::floor(since2001);
  double micros = std::floor((since2001 - seconds) * 1e6);
  // Dates outside the 32-bit seconds range are clamped: below it to the first instant, above it to
  // the last microsecond.
  if (seconds < lowest) {
    seconds = lowest;
    micros = 0;
  } else if (seconds > highest) {
    seconds = highest;
    micros = 999999;
  }
  return plist_new_date(static_cast<std::int32_t>(seconds),
                        static_cast<std::int32_t>(std::min(micros, 999999.0)));
}

/// The node for `value`, or nullptr for what a property list cannot hold.
plist_t toNode(const Value& value) {
  switch (value.kind()) {
  case Value::Kind::null:
    return nullptr;
  case Value::Kind::boolean:
    return plist_new_bool(*value.asBool() ? 1 : 0);
  case Value::Kind::integer:
    // The two's-complement bits pass unchanged, e.g. -1 as 0xFFFFFFFFFFFFFFFF; `fromNode` reads
    // them back as signed unless `isUnsignedForm` says otherwise.
    return plist_new_uint(static_cast<std::uint64_t>(*value.toInt64()));
  case Value::Kind::unsignedInteger: {
    const std::uint64_t number = *value.toUInt64();
    // From 2^63 upward, which the signed range cannot hold.
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return newLargeUnsigned(number);
    return plist_new_uint(number);
  }
  case Value::Kind::real:
    return plist_new_real(*value.toDouble());
  case Value::Kind::text:
    return plist_new_string(value.asText()->c_str());
  case Value::Kind::data: {
    static const char kNoBytes = 0;
    const auto& bytes = value.asData()->bytes;
    // A pointer to a static byte stands in for the empty vector's `data()`, which may be null.
    return plist_new_data(bytes.empty() ? &kNoBytes : reinterpret_cast<const char*>(bytes.data()),
                          bytes.size());
  }
  case Value::Kind::date:
    return newDate(*value.asDate());
  case Value::Kind::array: {
    // Items that give nullptr, such as nulls, are skipped; an appended node now belongs to the
    // array.
    plist_t array = plist_new_array();
    for (const auto& item : *value.asArray())
      if (plist_t node = toNode(item))
        plist_array_append_item(array, node);
    return array;
  }
  case Value::Kind::dictionary: {
    plist_t dictionary = plist_new_dict();
    for (const auto& [key, item] : *value.asDictionary()) {
      const auto* text = key.asText();
      // Keys that are not texts are skipped with their value.
      if (!text)
        continue;
      if (plist_t node = toNode(item))
        plist_dict_set_item(dictionary, text->c_str(), node);
    }
    return dictionary;
  }
  }
  // Reached only for a kind the switch does not name.
  return nullptr;
}

/// True when a text or key anywhere in `value` holds a NUL character.
bool holdsNul(const Value& value) {
  // Keys are `Value`s too, so they are checked by the same recursion.
  if (const auto* text = value.asText())
    return text->find('\0') != std::string::npos;
  if (const auto* array = value.asArray())
    return std::any_of(array->begin(), array->end(), holdsNul);
  if (const auto* dictionary = value.asDictionary())
    return std::any_of(dictionary->begin(), dictionary->end(), [](const auto& entry) {
      return holdsNul(entry.first) || holdsNul(entry.second);
    });
  return false;
}

// Absent for a node with no `Value` form; arrays and dictionaries leave such children out rather
// than failing.
std::optional<Value> fromNode(plist_t node, PropertyListSerialization::References refs) {
  switch (plist_get_node_type(node)) {
  case PLIST_BOOLEAN: {
    std::uint8_t flag = 0;
    plist_get_bool_val(node, &flag);
    return Value{flag != 0};
  }
  case PLIST_UINT: {
    std::uint64_t bits = 0;
    plist_get_uint_val(node, &bits);
    // Signed form or small bits give a signed value: bits 0xFFFFFFFFFFFFFFFF in signed form read
    // as -1.
    if (bits > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) &&
        isUnsignedForm(node))
      return Value{static_cast<unsigned long long>(bits)};
    return Value{static_cast<long long>(static_cast<std::int64_t>(bits))};
  }
  case PLIST_REAL: {
    double number = 0;
    plist_get_real_val(node, &number);
    return Value{number};
  }
  case PLIST_STRING:
  case PLIST_KEY: {
    std::uint64_t length = 0;
    const char* text = plist_get_string_ptr(node, &length);
    // The length, not the terminator, bounds the copy, so every byte the node reports is kept.
    return Value{std::string(text ? text : "", text ? length : 0)};
  }
  case PLIST_DATA: {
    std::uint64_t length = 0;
    const char* bytes = plist_get_data_ptr(node, &length);
    Data data;
    if (bytes)
      data.bytes.assign(reinterpret_cast<const std::uint8_t*>(bytes),
                        reinterpret_cast<const std::uint8_t*>(bytes) + length);
    return Value{std::move(data)};
  }
  case PLIST_DATE: {
    std::int32_t seconds = 0;
    std::int32_t micros = 0;
    plist_get_date_val(node, &seconds, &micros);
    // The library reads a date before 2001 as whole seconds cut toward zero and a fraction
    // without its sign; put the sign back.
    const double fraction = micros / 1e6;
    // Seconds -1 and micros 500000 give -1.5; seconds 3 and micros 250000 give 3.25.
    const double since2001 = seconds < 0 && micros > 0 ? seconds - fraction : seconds + fraction;
    return Value{Date{kReferenceDateOffset + since2001}};
  }
  case PLIST_ARRAY: {
    Array array;
    // Skipped items can make the array shorter than `count`.
    const std::uint32_t count = plist_array_get_size(node);
    array.items().reserve(count);
    for (std::uint32_t i = 0; i < count; ++i)
      if (auto item = fromNode(plist_array_get_item(node, i), refs))
        array.push_back(std::move(*item));
    return Value{std::move(array)};
  }
  case PLIST_DICT: {
    Dictionary dictionary;
    plist_dict_iter rawIterator = nullptr;
    plist_dict_new_iter(node, &rawIterator);
    // The loop runs only when an iterator was created; it is freed on every exit.
    MallocPtr<void> iterator(rawIterator);
    while (iterator) {
      char* rawKey = nullptr;
      plist_t item = nullptr;
      plist_dict_next_item(node, rawIterator, &rawKey, &item);
      MallocPtr<char> key(rawKey);
      // A null item marks the end of the entries.
      if (!item)
        break;
      if (!key)
        continue;
      if (auto converted = fromNode(item, refs))
        dictionary.set(Value{std::string(key.get())}, std::move(*converted));
    }
    return Value{std::move(dictionary)};
  }
  case PLIST_UID: {
    if (refs == PropertyListSerialization::References::omitted)
      break;
    std::uint64_t index = 0;
    plist_get_uid_val(node, &index);
    // The same shape that `BinaryPropertyListWriter` turns back into a UID.
    return Value{Dictionary{{"CF$UID", Value{static_cast<unsigned long long>(index)}}}};
  }
  case PLIST_NONE:
    break;
  }
  return std::nullopt;
}

} // namespace

std::optional<Value> PropertyListSerialization::propertyListFromData(const Data& bytes,
                                                                     std::string* error,
                                                                     References refs) {
  auto fail = [&](const char* message) -> std::optional<Value> {
    if (error)
      *error = message;
    return std::nullopt;
  };
  // Empty input gets its own message before the format is sniffed.
  if (bytes.bytes.empty())
    return fail("the data is empty");
  // The binary form has its own reader: the library cuts texts short at a NUL character.
  if (BinaryPropertyListReader::looksBinary(bytes))
    return BinaryPropertyListReader::read(bytes, refs, error);
  // `plist_from_xml` takes a 32-bit length; larger input is refused, not cut short.
  if (bytes.bytes.size() > std::numeric_limits<std::uint32_t>::max())
    return fail("the data is too large for a property list");
  const auto* text = reinterpret_cast<const char*>(bytes.bytes.data());
  const auto length = static_cast<std::uint32_t>(bytes.bytes.size());
  plist_t root = nullptr;
  plist_from_xml(text, length, &root);
  // From here the tree is freed on every return.
  PlistPtr owned(root);
  if (!root)
    return fail("the data is not a property list");
  auto value = fromNode(root, refs);
  // For example a root that is a reference while `refs` is `omitted`.
  if (!value)
    return fail("the property list holds no supported value at its root");
  return value;
}

std::optional<Data> PropertyListSerialization::dataFromPropertyList(const Value& value,
                                                                    References refs) {
  // `refs` is passed through; the writer keeps texts whole, NUL characters included.
  return BinaryPropertyListWriter::write(value, refs);
}

std::optional<std::string> PropertyListSerialization::xmlFromPropertyList(const Value& value) {
  if (holdsNul(value))
    return std::nullopt;
  PlistPtr root(toNode(value));
  // nullptr here means `value` was null.
  if (!root)
    return std::nullopt;
  char* xml = nullptr;
  std::uint32_t length = 0;
  plist_to_xml(root.get(), &xml, &length);
  MallocPtr<char> owned(xml);
  if (!xml)
    return std::nullopt;
  return std::string(xml, length);
}

Value PropertyListSerialization::propertyListValue(const Value& value) {
  if (const auto* array = value.asArray()) {
    Array kept;
    for (const auto& item : *array)
      if (!item.isNull())
        kept.push_back(propertyListValue(item));
    return Value{std::move(kept)};
  }
  if (const auto* dictionary = value.asDictionary()) {
    Dictionary kept;
    for (const auto& [key, item] : *dictionary)
      if (key.isText() && !item.isNull())
        kept.set(key, propertyListValue(item));
    return Value{std::move(kept)};
  }
  // Scalars, and a null `value`, are returned as they are.
  return value;
}

} // namespace platform
