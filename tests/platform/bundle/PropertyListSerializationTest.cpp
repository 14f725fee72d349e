/*
 * Tests PropertyListSerialization: encoding values to binary data with dataFromPropertyList and
 * reading them back with propertyListFromData, reading and writing XML, errors on bytes that are
 * no property list, and what propertyListValue leaves out. roundTrip performs both steps and fails
 * the calling test if either step fails.
 */
#include "platform/bundle/PropertyListSerialization.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <limits>

namespace platform {
namespace {

Value roundTrip(const Value& value) {
  auto data = PropertyListSerialization::dataFromPropertyList(value);
  EXPECT_TRUE(data);
  // On a failed encoding an empty Value is returned so the caller's own checks fail instead of
  // crashing.
  if (!data)
    return {};
  std::string error;
  auto back = PropertyListSerialization::propertyListFromData(*data, &error);
  EXPECT_TRUE(back) << error;
  return back.value_or(Value{});
}

TEST(PropertyListSerializationTest, ScalarsKeepTheirKindAndValue) {
  const std::vector<Value> values = {
      Value{true},
      Value{false},
      Value{0},
      Value{-1},
      Value{std::numeric_limits<std::int64_t>::min()},
      Value{std::numeric_limits<std::int64_t>::max()},
      Value{std::uint64_t{1} << 63},
      Value{std::numeric_limits<std::uint64_t>::max()},
      Value{0.1},
      Value{-1e-300},
      Value{""},
      Value{"中文 text"},
      Value{Data{{1, 2, 3}}},
      Value{Date{978307200.0}},       // the format's own epoch
      Value{Date{0.5}},               // before it, with a fraction
      Value{Date{1700000000.123456}}, // microseconds are kept
  };
  for (const auto& value : values) {
    SCOPED_TRACE(describe(value));
    // Each scalar is wrapped in a one-element array and taken back out of it.
    const auto back = roundTrip(Value{Array{value}});
    ASSERT_TRUE(back.asArray());
    ASSERT_EQ(back.asArray()->size(), 1u);
    const auto& item = (*back.asArray())[0];
    // An item comes back unsigned exactly when the original was unsigned and toInt64 gives
    // nothing: 1 << 63 is 9223372036854775808, one past the int64 maximum, so it stays unsigned.
    EXPECT_EQ(item.kind() == Value::Kind::unsignedInteger,
              value.kind() == Value::Kind::unsignedInteger && !value.toInt64());
    if (const auto* date = value.asDate()) {
      ASSERT_TRUE(item.asDate());
      // Dates are compared within a microsecond rather than exactly.
      EXPECT_NEAR(item.asDate()->secondsSince1970, date->secondsSince1970, 1e-6);
    } else {
      EXPECT_EQ(item, value);
    }
  }
}

TEST(PropertyListSerializationTest, ContainersKeepOrderAndNesting) {
  const Value value{
      Dictionary{{"z", Array{Dictionary{{"deep", Array{}}}, 1}}, {"a", Dictionary{}}}};
  const auto back = roundTrip(value);
  EXPECT_EQ(back, value);
  // The first entry is still "z" although "a" sorts before it, so insertion order is kept.
  EXPECT_EQ(*back.asDictionary()->entries()[0].first.asText(), "z");
}

TEST(PropertyListSerializationTest, XmlIsReadToo) {
  const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<plist version=\"1.0\"><dict><key>n</key><integer>-5</integer>"
                          "<key>s</key><string>x</string></dict></plist>";
  Data data;
  data.bytes.assign(xml.begin(), xml.end());
  EXPECT_EQ(PropertyListSerialization::propertyListFromData(data),
            Value(Dictionary{{"n", -5}, {"s", "x"}}));
}

TEST(PropertyListSerializationTest, BytesThatAreNoPropertyListGiveAnError) {
  // Covers empty input, the bare binary header, that header followed by junk, unterminated XML and
  // plain text; each must fail with a message.
  const std::vector<std::string> inputs = {"", "bplist00", "bplist00\xff\xff\xff garbage",
                                           "<plist><dict><key>open", "plain text"};
  for (const auto& input : inputs) {
    SCOPED_TRACE(input);
    Data data;
    data.bytes.assign(input.begin(), input.end());
    std::string error;
    EXPECT_FALSE(PropertyListSerialization::propertyListFromData(data, &error));
    EXPECT_FALSE(error.empty());
  }
}

TEST(PropertyListSerializationTest, NullAndNonTextKeysAreLeftOut) {
  Dictionary dictionary;
  dictionary.set(Value{1}, Value{"numeric key"});
  dictionary.set(Value{"kept"}, Value{Array{Value{}, 2}});
  dictionary.set(Value{"null"}, Value{});
  // The integer key and the null value are dropped, and so is the null inside the array; a null
  // root yields no data at all.
  const Value expected{Dictionary{{"kept", Array{2}}}};
  EXPECT_EQ(PropertyListSerialization::propertyListValue(Value{dictionary}), expected);
  EXPECT_EQ(roundTrip(Value{dictionary}), expected);
  EXPECT_FALSE(PropertyListSerialization::dataFromPropertyList(Value{}));
}

TEST(PropertyListSerializationTest, TextsWithANulAreKeptWholeInBinaryAndRefusedInXml) {
  // The three-byte text keeps its NUL through a binary round trip, both as an array item and as a
  // key, while XML output refuses it.
  const std::string text("a\0b", 3);
  for (const Value& value : {Value{Array{text}}, Value{Dictionary{{text, 1}}}}) {
    SCOPED_TRACE(describe(value));
    EXPECT_EQ(roundTrip(value), value);
    EXPECT_FALSE(PropertyListSerialization::xmlFromPropertyList(value));
  }
}

TEST(PropertyListSerializationTest, DatesBeyondThe32BitRangeAreKept) {
  // -5e9 and 1e11 lie outside the signed 32-bit range of seconds and must still compare exactly.
  for (const double seconds : {-5e9, 4e9, 1e11}) {
    const auto back = roundTrip(Value{Array{Date{seconds}}});
    ASSERT_TRUE(back.asArray());
    EXPECT_EQ(back.asArray()->items().at(0), Value{Date{seconds}});
  }
}

} // namespace
} // namespace platform
