/*
 * Decodes a binary property list held in a byte vector into a Value tree. Reader first parses the
 * 32-byte trailer at the end of the data for the two widths, the object count, the top object and
 * where the offset table starts. It then decodes objects recursively from the top object; each
 * index goes through the offset table, and each read inside an object is bounded by the table's
 * start. Any fault throws a Fault carrying a literal message, which read catches and turns into an
 * absent value plus error text. Two budgets and a per-object in-progress flag bound the work that
 * shared or cyclic references could cause.
 */
#include "platform/bundle/BinaryPropertyListReader.h"

#include "platform/bundle/Transcode.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace platform {
namespace {

constexpr std::string_view kMagic = "bplist00";
constexpr std::size_t kTrailerSize = 32;
constexpr double kReferenceDateOffset = 978307200.0;
/// Decoded texts and data may be this many times the size of the data, plus the floor below.
constexpr std::uint64_t kDecodedBytesPerByte = 64;
// The floor is 64 << 20 = 67,108,864 bytes, so a 1,000-byte file may decode up to 64,000 +
// 67,108,864 bytes of texts and data.
constexpr std::uint64_t kDecodedBytesFloor = std::uint64_t{64} << 20;

/// Stops reading at the first fault; the first message is kept.
struct Fault {
  // Always a string literal, so the message stays valid after the throw unwinds the Reader.
  const char* message;
};

class Reader {
public:
  // The object budget starts at the byte count, so the number of decoded objects can never exceed
  // the size of the data.
  Reader(const std::vector<std::uint8_t>& bytes, PropertyListSerialization::References refs)
      : bytes_(bytes), refs_(refs), budget_(bytes.size()),
        byteBudget_(kDecodedBytesPerByte * bytes.size() + kDecodedBytesFloor) {}

  // readTrailer must run first: it sets objectCount_, which sizes inProgress_ before object()
  // indexes it.
  std::optional<Value> run() {
    readTrailer();
    inProgress_.assign(objectCount_, false);
    return object(topObject_, 0);
  }

private:
  // Checks at + width <= limit without overflow: testing at > limit first keeps limit - at from
  // wrapping. For example, at 10, width 4 and limit 12 gives 4 > 2, which faults. Every limit
  // passed is at most bytes_.size().
  std::uint64_t bigEndian(std::uint64_t at, std::size_t width, std::uint64_t limit) const {
    if (at > limit || width > limit - at)
      throw Fault{"an object runs past the end of the data"};
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i)
      value = (value << 8) | bytes_[at + i];
    return value;
  }

  void readTrailer() {
    const std::uint64_t size = bytes_.size();
    // The minimum size is 8 + 1 + 32 = 41 bytes: the magic, at least one object byte, and the
    // trailer.
    if (size < kMagic.size() + 1 + kTrailerSize ||
        std::memcmp(bytes_.data(), kMagic.data(), kMagic.size()) != 0)
      throw Fault{"the data is not a binary property list"};
    const std::uint64_t trailer = size - kTrailerSize;
    // Bytes 6 and 7 of the trailer hold the two widths, and its 8-byte fields at 8, 16 and 24 hold
    // the count, the top index and the table offset; the first six bytes are not read.
    offsetWidth_ = bytes_[trailer + 6];
    refWidth_ = bytes_[trailer + 7];
    objectCount_ = bigEndian(trailer + 8, 8, size);
    topObject_ = bigEndian(trailer + 16, 8, size);
    tableOffset_ = bigEndian(trailer + 24, 8, size);
    auto validWidth = [](std::uint64_t width) {
      return width == 1 || width == 2 || width == 4 || width == 8;
    };
    // Dividing instead of multiplying count by width avoids overflow. For example, 10 bytes
    // between the table and the trailer with 4-byte offsets allow at most 2 objects. The table
    // must also start after the 9-byte minimum header.
    if (!validWidth(offsetWidth_) || !validWidth(refWidth_) || objectCount_ == 0 ||
        topObject_ >= objectCount_ || tableOffset_ < kMagic.size() + 1 || tableOffset_ > trailer ||
        objectCount_ > (trailer - tableOffset_) / offsetWidth_)
      throw Fault{"the binary property list's trailer is invalid"};
  }

  /// Where object `index` starts; objects lie between the header and the offset table.
  std::uint64_t offsetOf(std::uint64_t index) const {
    // Callers pass only indexes below objectCount_, so the trailer check keeps this entry inside
    // the table.
    const std::uint64_t offset =
        bigEndian(tableOffset_ + index * offsetWidth_, offsetWidth_, bytes_.size() - kTrailerSize);
    // An offset pointing into the magic, or at or past the table, is rejected, so every object
    // starts in the object area.
    if (offset < kMagic.size() || offset >= tableOffset_)
      throw Fault{"an object offset lies outside the objects"};
    return offset;
  }

  /// Reads `width` bytes at `at`, within the objects.
  std::uint64_t field(std::uint64_t at, std::size_t width) const {
    return bigEndian(at, width, tableOffset_);
  }

  /// The count in the low bits of `marker` at `at`, or in the integer object that follows it;
  /// `at` moves past what was read.
  std::uint64_t count(std::uint8_t marker, std::uint64_t& at) const {
    // A low nibble of 0x0F means the count follows as an integer object 0x1n of width 1 << n. For
    // example, 0x5F 0x11 0x01 0x00 gives 256 and moves at four bytes past the marker.
    ++at;
    if ((marker & 0x0F) != 0x0F)
      return marker & 0x0F;
    const auto intMarker = static_cast<std::uint8_t>(field(at, 1));
    if ((intMarker & 0xF0) != 0x10 || (intMarker & 0x0F) > 3)
      throw Fault{"an object's count is not an integer"};
    const std::size_t width = std::size_t{1} << (intMarker & 0x0F);
    const std::uint64_t value = field(at + 1, width);
    at += 1 + width;
    return value;
  }

  /// Checks that `count` items of `width` bytes fit between `at` and the offset table.
  void requireRoom(std::uint64_t at, std::uint64_t count, std::uint64_t width) const {
    // Testing at > tableOffset_ first keeps the subtraction from wrapping, and dividing avoids
    // overflow in count * width.
    if (at > tableOffset_ || count > (tableOffset_ - at) / width)
      throw Fault{"an object runs past the end of the data"};
  }

  // Returns nothing for null (0x00), fill (0x0F) and, when references are omitted, UIDs;
  // containers then drop the entry.
  std::optional<Value> object(std::uint64_t index, std::size_t depth) {
    if (depth > BinaryPropertyListReader::kMaxDepth)
      throw Fault{"the property list is nested too deeply"};
    // Each call spends one unit; a budget already at zero faults before anything is decoded.
    if (budget_-- == 0)
      throw Fault{"the property list refers to its objects too often"};
    // The flag is set only while a container decodes its children, so only a path back to an
    // ancestor faults. Reaching the same object through two siblings is allowed and is paid for by
    // the budgets.
    if (inProgress_[index])
      throw Fault{"the property list contains a reference cycle"};
    std::uint64_t at = offsetOf(index);
    const auto marker = static_cast<std::uint8_t>(field(at, 1));
    const std::uint8_t low = marker & 0x0F;
    switch (marker >> 4) {
    case 0x0:
      if (marker == 0x08 || marker == 0x09)
        return Value{marker == 0x09};
      if (marker == 0x00 || marker == 0x0F)
        return std::nullopt;
      break;
    case 0x1:
      return integer(at + 1, low);
    case 0x2:
      // Low nibble 2 is a 4-byte float, widened to double; 3 is an 8-byte double. Both are stored
      // big-endian.
      if (low == 2)
        return Value{static_cast<double>(
            std::bit_cast<float>(static_cast<std::uint32_t>(field(at + 1, 4))))};
      if (low == 3)
        return Value{std::bit_cast<double>(field(at + 1, 8))};
      break;
    case 0x3:
      // Only 0x33 is a date: an 8-byte double shifted by kReferenceDateOffset onto the value Date
      // holds.
      if (marker == 0x33)
        return Value{Date{std::bit_cast<double>(field(at + 1, 8)) + kReferenceDateOffset}};
      break;
    case 0x4: {
      const std::uint64_t size = count(marker, at);
      requireRoom(at, size, 1);
      spend(size);
      return Value{Data{{bytes_.begin() + static_cast<std::ptrdiff_t>(at),
                         bytes_.begin() + static_cast<std::ptrdiff_t>(at + size)}}};
    }
    case 0x5: {
      const std::uint64_t size = count(marker, at);
      requireRoom(at, size, 1);
      spend(size);
      return Value{std::string(bytes_.begin() + static_cast<std::ptrdiff_t>(at),
                               bytes_.begin() + static_cast<std::ptrdiff_t>(at + size))};
    }
    case 0x6: {
      const std::uint64_t units = count(marker, at);
      requireRoom(at, units, 2);
      // Each UTF-16 unit can become up to 3 UTF-8 bytes, so 10 units are charged as 30 bytes.
      // requireRoom has already capped units, so the product cannot overflow.
      spend(units * 3);
      return Value{utf16Text(at, units)};
    }
    case 0x8: {
      if (low > 7)
        break;
      // The UID's bytes are read, and so bounds-checked, before the omitted case returns.
      const std::uint64_t uid = field(at + 1, std::size_t{low} + 1);
      if (refs_ == PropertyListSerialization::References::omitted)
        return std::nullopt;
      // This {"CF$UID": index} form is the shape KeyedUnarchiver resolves against "$objects".
      return Value{Dictionary{{"CF$UID", Value{static_cast<unsigned long long>(uid)}}}};
    }
    case 0xA:
      return array(index, marker, at, depth);
    case 0xD:
      return dictionary(index, marker, at, depth);
    default:
      break;
    }
    // Reached for every kind not handled above, such as a 0x3 marker other than 0x33, or a UID
    // whose low nibble is above 7.
    throw Fault{"the property list holds an object of an unknown kind"};
  }

  Value integer(std::uint64_t at, std::uint8_t low) const {
    if (low <= 2)
      return Value{static_cast<long long>(field(at, std::size_t{1} << low))};
    if (low == 3)
      return Value{static_cast<long long>(static_cast<std::int64_t>(field(at, 8)))};
    if (low == 4) {
      // The 16-byte form carries unsigned values above the signed range (and, from some writers,
      // negative ones sign-extended).
      const std::uint64_t high = field(at, 8);
      const std::uint64_t value = field(at + 8, 8);
      // The top bit of the low eight bytes decides the case. With high 0 and value all ones the
      // result is 18446744073709551615, unsigned; with high all ones and the same value it is -1.
      const bool negative = static_cast<std::int64_t>(value) < 0;
      if (high == 0 && negative)
        return Value{static_cast<unsigned long long>(value)};
      if ((high == 0 && !negative) || (high == ~std::uint64_t{0} && negative))
        return Value{static_cast<long long>(static_cast<std::int64_t>(value))};
      throw Fault{"an integer lies outside the 64-bit range"};
    }
    throw Fault{"an integer has an invalid size"};
  }

  // Units are big-endian and have already been bounds-checked by requireRoom; transcode turns them
  // into UTF-8.
  std::string utf16Text(std::uint64_t at, std::uint64_t units) const {
    std::u16string text;
    text.reserve(units);
    for (std::uint64_t i = 0; i < units; ++i)
      text.push_back(static_cast<char16_t>(field(at + 2 * i, 2)));
    return transcode<char>(std::u16string_view(text));
  }

  // Every index is checked against objectCount_ before any is followed, so offsetOf never sees an
  // index outside the table.
  std::vector<std::uint64_t> references(std::uint64_t at, std::uint64_t count) const {
    requireRoom(at, count, refWidth_);
    std::vector<std::uint64_t> indexes;
    indexes.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::uint64_t index = field(at + i * refWidth_, refWidth_);
      if (index >= objectCount_)
        throw Fault{"a reference names no object"};
      indexes.push_back(index);
    }
    return indexes;
  }

  Value array(std::uint64_t index, std::uint8_t marker, std::uint64_t at, std::size_t depth) {
    const std::uint64_t size = count(marker, at); // moves `at` past the count
    const auto items = references(at, size);
    // The references are read before the flag is set. A Fault thrown below leaves the flag set,
    // but read then discards the whole Reader.
    inProgress_[index] = true;
    Array array;
    array.items().reserve(items.size());
    for (const auto item : items)
      if (auto value = object(item, depth + 1))
        array.push_back(std::move(*value));
    inProgress_[index] = false;
    return Value{std::move(array)};
  }

  Value dictionary(std::uint64_t index, std::uint8_t marker, std::uint64_t at, std::size_t depth) {
    const std::uint64_t entries = count(marker, at);
    // Guards the entries * 2 below against overflow.
    if (entries > std::numeric_limits<std::uint64_t>::max() / 2)
      throw Fault{"an object runs past the end of the data"};
    // Key references come first (entries of them), then value references in the same order.
    const auto refs = references(at, entries * 2);
    inProgress_[index] = true;
    Dictionary dictionary;
    for (std::uint64_t i = 0; i < entries; ++i) {
      auto key = object(refs[i], depth + 1);
      // A key that decodes to nothing also faults here, while a value that decodes to nothing only
      // drops its entry.
      if (!key || !key->isText())
        throw Fault{"a dictionary key is not a text"};
      if (auto value = object(refs[entries + i], depth + 1))
        dictionary.set(std::move(*key), std::move(*value));
    }
    inProgress_[index] = false;
    return Value{std::move(dictionary)};
  }

  /// Counts decoded bytes against their budget, so shared texts cannot blow up the result.
  void spend(std::uint64_t amount) {
    if (amount > byteBudget_)
      throw Fault{"the property list refers to its objects too often"};
    byteBudget_ -= amount;
  }

  // Refers to the caller's vector, which read keeps alive for the Reader's whole life.
  const std::vector<std::uint8_t>& bytes_;
  PropertyListSerialization::References refs_;
  std::uint64_t offsetWidth_ = 0;
  std::uint64_t refWidth_ = 0;
  std::uint64_t objectCount_ = 0;
  std::uint64_t topObject_ = 0;
  std::uint64_t tableOffset_ = 0;
  /// How many more objects may be decoded. A property list whose containers are not shared
  /// decodes each object once per reference to it, and every reference takes at least one byte.
  std::uint64_t budget_;
  /// How many more bytes of texts and data may be decoded (texts shared by many references are
  /// decoded once per reference).
  std::uint64_t byteBudget_;
  std::vector<bool> inProgress_;
};

} // namespace

bool BinaryPropertyListReader::looksBinary(const Data& data) {
  // Checks only the "bplist" prefix; read itself requires the full "bplist00" magic.
  constexpr std::string_view kPrefix = "bplist";
  return data.bytes.size() >= kPrefix.size() &&
         std::memcmp(data.bytes.data(), kPrefix.data(), kPrefix.size()) == 0;
}

std::optional<Value> BinaryPropertyListReader::read(const Data& data,
                                                    PropertyListSerialization::References refs,
                                                    std::string* error) {
  // Only Fault is caught here; any other exception passes to the caller.
  try {
    auto value = Reader(data.bytes, refs).run();
    // The root decoded to nothing, for example a null at the top.
    if (!value && error)
      *error = "the property list holds no supported value at its root";
    return value;
  } catch (const Fault& fault) {
    if (error)
      *error = fault.message;
    return std::nullopt;
  }
}

} // namespace platform
