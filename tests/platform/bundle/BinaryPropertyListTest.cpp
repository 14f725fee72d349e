/*
 * Tests the binary property list reader and writer against each other, against libplist in both
 * directions, and against files laid out by hand. craft writes the header, the given objects back
 * to back, an offset table and a trailer. Cases can therefore set raw object bytes, the top index
 * and the offset and reference widths directly. read wraps the reader and requires an error text
 * whenever it fails, and roundTrip writes a value and reads it back in the same reference mode.
 */
#include "platform/bundle/BinaryPropertyListReader.h"
#include "platform/bundle/BinaryPropertyListWriter.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <plist/plist.h>
#include <string>
#include <vector>

namespace platform {
namespace {

using namespace std::string_literals;

using References = PropertyListSerialization::References;

Data bytesOf(const std::string& text) {
  return Data{{text.begin(), text.end()}};
}

/// A binary property list laid out by hand: `objects` in order, one-byte offsets and references.
Data craft(const std::vector<std::string>& objects, std::uint8_t top = 0,
           std::uint8_t offsetWidth = 1, std::uint8_t refWidth = 1) {
  // The header comes first, then each object, with its start offset recorded for the table.
  std::string out = "bplist00";
  std::vector<std::size_t> offsets;
  for (const auto& object : objects) {
    offsets.push_back(out.size());
    out += object;
  }
  const std::size_t table = out.size();
  // Each offset is written big-endian in offsetWidth bytes; at width 1, the first object's offset
  // is the single byte 8, just past the header.
  for (const auto offset : offsets)
    for (std::size_t i = offsetWidth; i-- > 0;)
      out.push_back(static_cast<char>((offset >> (8 * i)) & 0xFF));
  // The trailer is six zero bytes, the two widths, then object count, top index and table offset
  // as 8-byte big-endian numbers, 32 bytes in all.
  out.append(6, '\0');
  out.push_back(static_cast<char>(offsetWidth));
  out.push_back(static_cast<char>(refWidth));
  for (const std::uint64_t field :
       {std::uint64_t{objects.size()}, std::uint64_t{top}, std::uint64_t{table}})
    for (int i = 7; i >= 0; --i)
      out.push_back(static_cast<char>((field >> (8 * i)) & 0xFF));
  return bytesOf(out);
}

std::optional<Value> read(const Data& data, References refs = References::omitted) {
  std::string error;
  auto value = BinaryPropertyListReader::read(data, refs, &error);
  if (!value) {
    EXPECT_FALSE(error.empty());
  }
  return value;
}

Value roundTrip(const Value& value, References refs = References::omitted) {
  const auto data = BinaryPropertyListWriter::write(value, refs);
  EXPECT_TRUE(data);
  // A failed write or read gives an empty Value, so the equality check fails instead of the test
  // dereferencing nothing.
  return data ? read(*data, refs).value_or(Value{}) : Value{};
}

struct PlistDeleter {
  void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistDeleter>;

std::string libraryXML(plist_t node) {
  char* xml = nullptr;
  std::uint32_t length = 0;
  plist_to_xml(node, &xml, &length);
  // The XML is copied by length, and a null buffer gives empty text.
  std::string text = xml ? std::string(xml, length) : std::string();
  plist_to_xml_free(xml);
  return text;
}

TEST(BinaryPropertyListTest, TextsAndKeysAreKeptWhole) {
  const std::vector<std::string> texts = {
      "a\0b"s,
      std::string(1, '\0'),
      "\0\0\0"s,
      "中\0文"s,
      std::string(20, 'x') + "\0tail"s,
      "emoji 😀\0 end"s,
      std::string(70000, 'y'),
  };
  // Each text is used as a key, as a value and inside an array, so all three paths must keep NULs
  // and lengths such as 70000 bytes.
  for (const auto& text : texts) {
    // Only the first 30 characters are printed, escaped, to label the case.
    SCOPED_TRACE(testing::PrintToString(text.substr(0, 30)));
    const Value value{Dictionary{{text, text}, {"plain", Array{text}}}};
    EXPECT_EQ(roundTrip(value), value);
  }
  // Keys that differ only after a NUL stay two keys.
  const Value keys{Dictionary{{"a", 1}, {"a\0b"s, 2}, {"a\0c"s, 3}}};
  EXPECT_EQ(roundTrip(keys), keys);
}

TEST(BinaryPropertyListTest, TextsWithANulReadWholeInBothForms) {
  struct Case {
    const char* name;
    std::string object;
    std::string expected;
  } cases[] = {
      {"ascii",
       "\x53"
       "a\0b"s,
       "a\0b"s},
      {"utf16", "\x63\0a\0\0\0b"s, "a\0b"s},
      {"utf16NonAscii", "\x63\x4e\x2d\0\0\x65\x87"s, "中\0文"s},
      {"asciiLongCount",
       "\x5f\x10\x03"
       "a\0b"s,
       "a\0b"s},
      {"loneSurrogate", "\x62\xd8\x00\0a"s,
       "\xef\xbf\xbd"
       "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case is the only object in its file, so it is the top object. The cases cover ASCII and
    // UTF-16 texts with a NUL, a length given as a separate count, and a lone surrogate that reads
    // as the UTF-8 replacement character followed by "a".
    EXPECT_EQ(read(craft({c.object})), Value{c.expected});
  }
}

TEST(BinaryPropertyListTest, TheLibraryReadsWhatIsWritten) {
  // Covers each kind of value the writer emits, including the 64-bit unsigned maximum, a negative
  // number, a fractional date and a repeated string.
  const Value value{Dictionary{
      {"bool", true},
      {"small", 7},
      {"wide", 70000},
      {"negative", -3},
      {"huge", Value{std::numeric_limits<std::uint64_t>::max()}},
      {"real", 2.5},
      {"date", Date{1700000000.5}},
      {"data", Data{{0, 1, 2}}},
      {"text", "中文 text"},
      {"list", Array{"a", "a", Dictionary{}}},
  }};
  const auto data = BinaryPropertyListWriter::write(value, References::omitted);
  ASSERT_TRUE(data);
  plist_t parsed = nullptr;
  plist_from_bin(reinterpret_cast<const char*>(data->bytes.data()),
                 static_cast<std::uint32_t>(data->bytes.size()), &parsed);
  const PlistPtr owned(parsed);
  ASSERT_TRUE(parsed);
  // The library's XML for the parsed file must equal this project's XML for the original value,
  // character for character.
  EXPECT_EQ(libraryXML(parsed), PropertyListSerialization::xmlFromPropertyList(value));
}

TEST(BinaryPropertyListTest, ReadsWhatTheLibraryWrites) {
  const std::string xml = "<plist><dict><key>n</key><integer>-5</integer>"
                          "<key>big</key><integer>300000</integer>"
                          "<key>s</key><string>中文</string><key>r</key><real>0.25</real>"
                          "<key>d</key><data>AAEC</data><key>t</key><true/>"
                          "<key>a</key><array><string>x</string><dict/></array></dict></plist>";
  plist_t parsed = nullptr;
  plist_from_xml(xml.data(), static_cast<std::uint32_t>(xml.size()), &parsed);
  const PlistPtr owned(parsed);
  char* bytes = nullptr;
  std::uint32_t length = 0;
  plist_to_bin(parsed, &bytes, &length);
  const Data data{
      {reinterpret_cast<std::uint8_t*>(bytes), reinterpret_cast<std::uint8_t*>(bytes) + length}};
  plist_to_bin_free(bytes);
  // The library lays out the file its own way, and the reader must still give the same values
  // back.
  EXPECT_EQ(read(data), Value(Dictionary{{"n", -5},
                                         {"big", 300000},
                                         {"s", "中文"},
                                         {"r", 0.25},
                                         {"d", Data{{0, 1, 2}}},
                                         {"t", true},
                                         {"a", Array{"x", Dictionary{}}}}));
}

TEST(BinaryPropertyListTest, ReferencesAreWrittenAndReadOnlyWhenAsked) {
  // A dictionary with a single CF$UID key is how a reference appears as a value.
  const Value reference{Dictionary{{"CF$UID", 3}}};
  const Value value{Array{reference, "x"}};
  EXPECT_EQ(roundTrip(value, References::asDictionaries), value);
  // As a plain property list the dictionary is a dictionary.
  EXPECT_EQ(roundTrip(value, References::omitted), value);
  // A reference met in a plain property list is left out.
  EXPECT_EQ(read(craft({"\xa2\x01\x02"s, "\x80\x03"s, "\x51x"s})), Value(Array{"x"}));
  // Asked for references, the reader turns the same file's reference into the dictionary form.
  EXPECT_EQ(read(craft({"\xa2\x01\x02"s, "\x80\x03"s, "\x51x"s}), References::asDictionaries),
            value);
}

TEST(BinaryPropertyListTest, MalformedDataIsRejected) {
  // A small well-formed file, used as the base for the truncated and version cases.
  const Data valid = craft({"\xa1\x01"s, "\x51x"s});
  ASSERT_TRUE(read(valid));
  std::vector<std::uint8_t> deep;
  struct Case {
    const char* name;
    Data data;
  } cases[] = {
      {"truncated", Data{{valid.bytes.begin(), valid.bytes.end() - 1}}},
      {"otherVersion",
       [&] {
         Data data = valid;
         // Changing the last header byte makes the version something other than "00".
         data.bytes[7] = '1';
         return data;
       }()},
      {"offsetWidthZero", craft({"\x09"s}, 0, 0)},
      {"refWidthThree", craft({"\x09"s}, 0, 1, 3)},
      {"topOutOfRange", craft({"\x09"s}, 1)},
      {"referenceOutOfRange", craft({"\xa1\x05"s, "\x51x"s})},
      {"selfCycle", craft({"\xa1\x00"s})},
      {"indirectCycle", craft({"\xa1\x01"s, "\xa1\x00"s})},
      {"countPastTheEnd", craft({"\x5f\x13\x7f\xff\xff\xff\xff\xff\xff\xff"
                                 "ab"s})},
      {"arrayCountPastTheEnd", craft({"\xaf\x13\x7f\xff\xff\xff\xff\xff\xff\xff"s})},
      {"dictionaryCountOverflow", craft({"\xdf\x13\x80\0\0\0\0\0\0\x01"s})},
      {"countNotAnInteger", craft({"\x5f\x51x"s})},
      {"keyNotAText", craft({"\xd1\x01\x01"s, "\x10\x01"s})},
      {"unknownKind", craft({"\x70"s})},
      {"integerOutOfRange", craft({"\x14\0\0\0\0\0\0\0\x01\0\0\0\0\0\0\0\0"s})},
      {"rootIsNull", craft({std::string(1, '\0')})},
      {"tooDeep",
       [] {
         std::vector<std::string> objects;
         // 300 nested arrays, each referring to the next and the last one empty; 300 objects do
         // not fit one-byte references, so both widths are 2.
         for (int i = 0; i < 300; ++i)
           objects.push_back(i + 1 < 300 ? "\xa1"s + static_cast<char>(i + 1) : "\xa0"s);
         return craft(objects, 0, 2, 2);
       }()},
      {"sharedContainersExplode",
       [] {
         // Each array refers twice to the next: 2^40 decoded objects from a few hundred bytes.
         std::vector<std::string> objects;
         for (int i = 0; i < 40; ++i)
           objects.push_back("\xa2"s + static_cast<char>(i + 1) + static_cast<char>(i + 1));
         // The last array's two elements both refer to this single string.
         objects.push_back("\x51x"s);
         return craft(objects);
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    // Every malformed file must give no value and a non-empty error text.
    EXPECT_FALSE(BinaryPropertyListReader::read(c.data, References::omitted, &error));
    EXPECT_FALSE(error.empty());
  }
}

} // namespace
} // namespace platform
