/*
 * Encodes a Value tree as a binary property list. ObjectTable::add walks the tree depth-first. It
 * reserves a slot for each container as it is first reached and stores each scalar's encoded
 * bytes, sharing identical encodings through a map so each is stored once. finish then lays out
 * the magic, every object in index order, the offset table and the 32-byte trailer that
 * BinaryPropertyListReader parses. The root is added to a fresh table, so it always gets index 0,
 * which the trailer names as the top object.
 */
#include "platform/bundle/BinaryPropertyListWriter.h"

#include "platform/bundle/Transcode.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace platform {
namespace {

/// Seconds between 1970-01-01 and 2001-01-01, the epoch of property-list dates.
constexpr double kReferenceDateOffset = 978307200.0;

// The high nibble gives the kind; the low nibble carries a count, a width code or the boolean,
// matching what the reader switches on.
enum Marker : std::uint8_t {
  kFalse = 0x08,
  kTrue = 0x09,
  kInteger = 0x10,
  kReal = 0x20,
  kDate = 0x33,
  kData = 0x40,
  kASCIIString = 0x50,
  kUTF16String = 0x60,
  kUID = 0x80,
  kArray = 0xA0,
  kDictionary = 0xD0,
};

/// The number of bytes (1, 2, 4 or 8) that hold `value`.
std::size_t widthOf(std::uint64_t value) {
  // For example, 300 needs 2 bytes and 70,000 needs 4.
  if (value <= 0xFF)
    return 1;
  if (value <= 0xFFFF)
    return 2;
  if (value <= 0xFFFFFFFF)
    return 4;
  return 8;
}

void appendBigEndian(std::string& out, std::uint64_t value, std::size_t width) {
  // Most significant byte first: 0x1234 in width 2 gives 0x12, 0x34.
  for (std::size_t i = width; i-- > 0;)
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

/// An integer object: non-negative values in the fewest of 1, 2, 4 or 8 bytes, negative ones in
/// 8 bytes, and unsigned values above the signed range in the 16-byte form.
void appendInteger(std::string& out, std::int64_t value) {
  const std::size_t width = value < 0 ? 8 : widthOf(static_cast<std::uint64_t>(value));
  // Widths 1, 2, 4 and 8 give width codes 0 to 3. For example, 300 gives marker 0x11, and -1 gives
  // 0x13 followed by eight 0xFF bytes.
  out.push_back(static_cast<char>(kInteger | std::countr_zero(width)));
  appendBigEndian(out, static_cast<std::uint64_t>(value), width);
}

void appendUnsigned(std::string& out, std::uint64_t value) {
  if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    appendInteger(out, static_cast<std::int64_t>(value));
    return;
  }
  // Eight zero bytes, then the value: this is the reader's case of high 0 with the top bit set,
  // read back as unsigned.
  out.push_back(static_cast<char>(kInteger | 4));
  appendBigEndian(out, 0, 8);
  appendBigEndian(out, value, 8);
}

/// A marker with its count: in the marker's low bits below 15, else as an integer that follows.
void appendMarker(std::string& out, Marker marker, std::uint64_t count) {
  // 15 is reserved to mean that the count follows, so a 20-byte text starts 0x5F 0x10 0x14.
  if (count < 15) {
    out.push_back(static_cast<char>(marker | count));
    return;
  }
  out.push_back(static_cast<char>(marker | 0x0F));
  appendUnsigned(out, count);
}

void appendDouble(std::string& out, std::uint8_t marker, double value) {
  out.push_back(static_cast<char>(marker));
  appendBigEndian(out, std::bit_cast<std::uint64_t>(value), 8);
}

// Texts of bytes below 0x80 are kept byte for byte, NUL included. Any other text is written as
// big-endian UTF-16, and its count is in units, not bytes.
void appendText(std::string& out, const std::string& text) {
  if (std::all_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    appendMarker(out, kASCIIString, text.size());
    out += text;
    return;
  }
  const auto units = transcode<char16_t>(std::string_view(text));
  appendMarker(out, kUTF16String, units.size());
  for (const char16_t unit : units)
    appendBigEndian(out, unit, 2);
}

/// The object table of one property list: every object's index, its encoded bytes (scalars) or
/// the indexes it refers to (containers).
class ObjectTable {
public:
  explicit ObjectTable(PropertyListSerialization::References refs) : refs_(refs) {}

  /// The index of `value`'s object; absent for what a property list cannot hold.
  std::optional<std::uint64_t> add(const Value& value) {
    // Null yields no index, so containers leave it out and a null root makes write fail.
    switch (value.kind()) {
    case Value::Kind::null:
      return std::nullopt;
    case Value::Kind::array:
      return addArray(*value.asArray());
    case Value::Kind::dictionary:
      // In references-as-dictionaries mode, a reference dictionary becomes a UID scalar instead of
      // a dictionary object.
      if (auto uid = referenceOf(*value.asDictionary()))
        return addScalar(encodedUID(*uid));
      return addDictionary(*value.asDictionary());
    default:
      return addScalar(encodedScalar(value));
    }
  }

  Data finish() const {
    // Every index is below the object count, so a width that holds the count also holds every
    // index.
    const std::size_t refWidth = widthOf(objects_.size());
    std::string out = "bplist00";
    std::vector<std::uint64_t> offsets;
    offsets.reserve(objects_.size());
    for (const auto& object : objects_) {
      offsets.push_back(out.size());
      if (!object.container) {
        out += object.bytes;
        continue;
      }
      // A dictionary's items hold both keys and values, so its entry count is half their number.
      appendMarker(out, *object.container,
                   object.items.size() / (*object.container == kDictionary ? 2 : 1));
      for (const auto item : object.items)
        appendBigEndian(out, item, refWidth);
    }
    const std::uint64_t tableOffset = out.size();
    // Offsets grow in order, so the last one is the largest and its width fits them all.
    const std::size_t offsetWidth = widthOf(offsets.empty() ? 0 : offsets.back());
    for (const auto offset : offsets)
      appendBigEndian(out, offset, offsetWidth);
    // 6 zero bytes, the two widths, then the count, the top index and the table offset at 8 bytes
    // each: 32 bytes, as readTrailer expects.
    out.append(6, '\0');
    out.push_back(static_cast<char>(offsetWidth));
    out.push_back(static_cast<char>(refWidth));
    appendBigEndian(out, objects_.size(), 8);
    appendBigEndian(out, 0, 8); // the root is the first object
    appendBigEndian(out, tableOffset, 8);
    Data data;
    data.bytes.assign(out.begin(), out.end());
    return data;
  }

private:
  // container is set for arrays and dictionaries, whose items are filled in later; scalars keep
  // their finished encoding in bytes.
  struct Object {
    std::optional<Marker> container;
    std::string bytes;
    std::vector<std::uint64_t> items;
  };

  // Only a one-entry dictionary keyed "CF$UID" with a non-real value of at most 0xFFFFFFFF counts
  // as a reference. For example, {"CF$UID": 1} is written as 0x80 0x01; anything else stays an
  // ordinary dictionary.
  std::optional<std::uint64_t> referenceOf(const Dictionary& dictionary) const {
    if (refs_ != PropertyListSerialization::References::asDictionaries || dictionary.size() != 1)
      return std::nullopt;
    const auto& [key, value] = dictionary.entries().front();
    if (!key.asText() || *key.asText() != "CF$UID")
      return std::nullopt;
    const auto index = value.kind() == Value::Kind::real ? std::nullopt : value.toUInt64();
    if (!index || *index > 0xFFFFFFFF)
      return std::nullopt;
    return index;
  }

  static std::string encodedUID(std::uint64_t index) {
    std::string out;
    const std::size_t width = widthOf(index);
    // The low nibble is the width minus one, since the reader reads low + 1 bytes; the 32-bit cap
    // keeps the width at 4 or less.
    out.push_back(static_cast<char>(kUID | (width - 1)));
    appendBigEndian(out, index, width);
    return out;
  }

  static std::string encodedScalar(const Value& value) {
    std::string out;
    switch (value.kind()) {
    case Value::Kind::boolean:
      out.push_back(static_cast<char>(*value.asBool() ? kTrue : kFalse));
      break;
    case Value::Kind::integer:
      appendInteger(out, *value.toInt64());
      break;
    case Value::Kind::unsignedInteger:
      appendUnsigned(out, *value.toUInt64());
      break;
    case Value::Kind::real:
      appendDouble(out, kReal | 3, *value.toDouble());
      break;
    case Value::Kind::date: {
      const double since2001 = value.asDate()->secondsSince1970 - kReferenceDateOffset;
      // Dates are written as seconds since the 2001 epoch; a non-finite result is written as 0.
      appendDouble(out, kDate, std::isfinite(since2001) ? since2001 : 0);
      break;
    }
    case Value::Kind::text:
      appendText(out, *value.asText());
      break;
    case Value::Kind::data: {
      const auto& bytes = value.asData()->bytes;
      appendMarker(out, kData, bytes.size());
      out.append(bytes.begin(), bytes.end());
      break;
    }
    default:
      break;
    }
    return out;
  }

  std::uint64_t addScalar(std::string bytes) {
    // Equal encodings share one index. For example, integer 1 and unsigned 1 produce the same
    // bytes, so both point to a single object.
    const auto [it, inserted] = scalars_.try_emplace(std::move(bytes), objects_.size());
    if (inserted)
      objects_.push_back(Object{std::nullopt, it->first, {}});
    return it->second;
  }

  std::uint64_t addArray(const Array& array) {
    // The container's slot is reserved before its children, so it gets the lower index.
    const std::uint64_t index = reserve(kArray);
    std::vector<std::uint64_t> items;
    items.reserve(array.size());
    for (const auto& item : array)
      if (auto itemIndex = add(item))
        items.push_back(*itemIndex);
    // Written through the index rather than a held reference, because adding children may
    // reallocate objects_.
    objects_[index].items = std::move(items);
    return index;
  }

  /// A dictionary's references: its keys first, then its values in the same order. Entries whose
  /// key is not a text or whose value a property list cannot hold are left out.
  std::uint64_t addDictionary(const Dictionary& dictionary) {
    const std::uint64_t index = reserve(kDictionary);
    std::vector<std::uint64_t> keys;
    std::vector<std::uint64_t> values;
    for (const auto& [key, item] : dictionary) {
      if (!key.isText())
        continue;
      // The value is added before the key, so an entry that is skipped leaves no key object
      // behind.
      const auto itemIndex = add(item);
      if (!itemIndex)
        continue;
      // The key is a text and so always a scalar, which means add always returns an index here.
      keys.push_back(*add(key));
      values.push_back(*itemIndex);
    }
    keys.insert(keys.end(), values.begin(), values.end());
    objects_[index].items = std::move(keys);
    return index;
  }

  std::uint64_t reserve(Marker container) {
    objects_.push_back(Object{container, {}, {}});
    return objects_.size() - 1;
  }

  PropertyListSerialization::References refs_;
  std::vector<Object> objects_;
  /// Encoded scalars and the index of the object that holds each.
  std::map<std::string, std::uint64_t> scalars_;
};

} // namespace

std::optional<Data> BinaryPropertyListWriter::write(const Value& root,
                                                    PropertyListSerialization::References refs) {
  ObjectTable table(refs);
  // Fails only when the root itself yields no object, such as a null root.
  if (!table.add(root))
    return std::nullopt;
  return table.finish();
}

} // namespace platform
