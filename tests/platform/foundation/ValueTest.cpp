/*
 * Tests Value, the platform's tagged value, which can hold null, a boolean, a signed or unsigned
 * integer, a real, text, data, a date, an array or a dictionary. The tests check which kind each
 * constructor picks. They check how numbers convert to int64, uint64 and double, where only exact
 * results count. They check that numbers compare equal by their mathematical value across kinds,
 * while other kinds never compare equal to a number. Dictionary keeps insertion order, replaces
 * values in place and accepts keys of any kind. describe prints doubles in the shortest text that
 * reads back to the same number.
 */
#include "platform/foundation/Value.h"

#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace platform {
namespace {

using Kind = Value::Kind;
constexpr auto kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr auto kInt64Min = std::numeric_limits<std::int64_t>::min();
constexpr auto kUInt64Max = std::numeric_limits<std::uint64_t>::max();
// This is 2^63, one above the int64 maximum. A double can hold it exactly.
constexpr double kTwoTo63 = 9223372036854775808.0;
// This is 2^64, one above the uint64 maximum. It is the double that the uint64 maximum rounds to.
constexpr double kTwoTo64 = 18446744073709551616.0;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInfinity = std::numeric_limits<double>::infinity();

TEST(ValueTest, EachConstructorGivesItsKind) {
  // unsigned int takes the integer kind, while unsigned long and unsigned long long take
  // unsignedInteger, as the rows below require.
  const std::vector<std::pair<Value, Kind>> cases = {
      {Value{}, Kind::null},
      {Value{nullptr}, Kind::null},
      {Value{true}, Kind::boolean},
      {Value{1}, Kind::integer},
      {Value{-1L}, Kind::integer},
      {Value{1LL}, Kind::integer},
      {Value{1U}, Kind::integer},
      {Value{1UL}, Kind::unsignedInteger},
      {Value{1ULL}, Kind::unsignedInteger},
      {Value{1.5}, Kind::real},
      {Value{"text"}, Kind::text},
      {Value{std::string("text")}, Kind::text},
      {Value{std::string_view("text")}, Kind::text},
      {Value{Data{{1}}}, Kind::data},
      {Value{Date{1.0}}, Kind::date},
      {Value{Array{}}, Kind::array},
      {Value{Dictionary{}}, Kind::dictionary},
  };
  for (const auto& [value, kind] : cases) {
    SCOPED_TRACE(describe(value));
    EXPECT_EQ(value.kind(), kind);
    EXPECT_EQ(value.isNumber(),
              kind == Kind::integer || kind == Kind::unsignedInteger || kind == Kind::real);
  }
  EXPECT_TRUE(Value{"x"}.asText());
  EXPECT_FALSE(Value{1}.asText());
  // Text is never converted to a number, even when it reads as one.
  EXPECT_FALSE(Value{"1"}.toInt64());
  EXPECT_FALSE(Value{true}.toDouble()) << "a boolean is no number";
}

TEST(ValueTest, NumberConversionsAtTheLimits) {
  struct Case {
    Value value;
    std::optional<std::int64_t> asInt64;
    std::optional<std::uint64_t> asUInt64;
  };
  // A conversion gives a value only when the result is exact. For example, -1 has no uint64, 1.5
  // has no integer, -2^63 as a double is exactly the int64 minimum, and 2^63 fits only in uint64.
  const std::vector<Case> cases = {
      {Value{kInt64Max}, kInt64Max, static_cast<std::uint64_t>(kInt64Max)},
      {Value{kInt64Min}, kInt64Min, std::nullopt},
      {Value{-1}, -1, std::nullopt},
      {Value{static_cast<std::uint64_t>(kInt64Max)}, kInt64Max,
       static_cast<std::uint64_t>(kInt64Max)},
      {Value{static_cast<std::uint64_t>(kInt64Max) + 1}, std::nullopt, std::uint64_t{1} << 63},
      {Value{kUInt64Max}, std::nullopt, kUInt64Max},
      {Value{0.0}, 0, 0},
      {Value{-0.0}, 0, 0},
      {Value{2.0}, 2, 2},
      {Value{1.5}, std::nullopt, std::nullopt},
      {Value{-1.0}, -1, std::nullopt},
      {Value{-kTwoTo63}, kInt64Min, std::nullopt},
      {Value{kTwoTo63}, std::nullopt, std::uint64_t{1} << 63},
      {Value{kTwoTo64}, std::nullopt, std::nullopt},
      {Value{kNaN}, std::nullopt, std::nullopt},
      {Value{kInfinity}, std::nullopt, std::nullopt},
      {Value{-kInfinity}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(describe(c.value));
    EXPECT_EQ(c.value.toInt64(), c.asInt64);
    EXPECT_EQ(c.value.toUInt64(), c.asUInt64);
    EXPECT_TRUE(c.value.toDouble());
  }
  // The uint64 maximum, 2^64 - 1, rounds up to 2^64 as a double.
  EXPECT_EQ(Value{kUInt64Max}.toDouble(), kTwoTo64);
}

TEST(ValueTest, NumbersCompareByValueAcrossKinds) {
  struct Case {
    Value lhs;
    Value rhs;
    bool equal;
  };
  // Equality uses the exact value. The int64 maximum is 2^63 - 1 and kTwoTo63 is 2^63, so the two
  // differ even though converting the integer to double gives 2^63.
  const std::vector<Case> cases = {
      {Value{1}, Value{1ULL}, true},
      {Value{1}, Value{1.0}, true},
      {Value{1ULL}, Value{1.0}, true},
      {Value{0}, Value{-0.0}, true},
      {Value{-1}, Value{kUInt64Max}, false},
      {Value{kInt64Max}, Value{static_cast<std::uint64_t>(kInt64Max)}, true},
      {Value{kInt64Min}, Value{-kTwoTo63}, true},
      {Value{std::uint64_t{1} << 63}, Value{kTwoTo63}, true},
      // Near the limits a double is not the integer that merely rounds to it.
      {Value{kInt64Max}, Value{kTwoTo63}, false},
      {Value{kUInt64Max}, Value{kTwoTo64}, false},
      {Value{kUInt64Max - 1}, Value{kUInt64Max}, false},
      {Value{1}, Value{1.5}, false},
      {Value{2.5}, Value{2.5}, true},
      {Value{kNaN}, Value{kNaN}, false},
      {Value{1}, Value{true}, false},
      {Value{1}, Value{"1"}, false},
      {Value{}, Value{}, true},
      {Value{"a"}, Value{"a"}, true},
      {Value{Data{{1, 2}}}, Value{Data{{1, 2}}}, true},
      {Value{Date{5}}, Value{Date{5}}, true},
      {Value{Date{5}}, Value{5}, false},
      {Value{Array{1, 2}}, Value{Array{1.0, 2ULL}}, true},
      {Value{Array{1, 2}}, Value{Array{2, 1}}, false},
  };
  // Each pair is checked in both orders, so equality across mixed kinds must be symmetric.
  for (const auto& c : cases) {
    SCOPED_TRACE(describe(c.lhs) + " vs " + describe(c.rhs));
    EXPECT_EQ(c.lhs == c.rhs, c.equal);
    EXPECT_EQ(c.rhs == c.lhs, c.equal);
  }
}

TEST(ValueTest, DictionaryKeepsInsertionOrderAndReplacesInPlace) {
  Dictionary dictionary{{"b", 1}, {"a", 2}, {"c", 3}};
  // Setting a key that already exists overwrites its value where it stands, so "a" stays second.
  dictionary.set(Value{"a"}, Value{"replaced"});
  dictionary.set(Value{"d"}, Value{4});
  std::vector<std::string> keys;
  for (const auto& [key, value] : dictionary)
    keys.push_back(*key.asText());
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "a", "c", "d"}));
  // The lookup goes through a const reference and takes a plain string_view key.
  EXPECT_EQ(*std::as_const(dictionary).find(std::string_view("a")), Value{"replaced"});
  EXPECT_EQ(dictionary.size(), 4u);

  EXPECT_TRUE(dictionary.remove(Value{"b"}));
  EXPECT_FALSE(dictionary.remove(Value{"b"}));
  // Removing "b" leaves the other entries in order, so "a" moves to the front.
  EXPECT_EQ(*dictionary.entries().front().first.asText(), "a");

  // Equality does not depend on the order.
  EXPECT_EQ((Dictionary{{"x", 1}, {"y", 2}}), (Dictionary{{"y", 2}, {"x", 1}}));
  EXPECT_NE((Dictionary{{"x", 1}}), (Dictionary{{"x", 1}, {"y", 2}}));
  EXPECT_NE((Dictionary{{"x", 1}}), (Dictionary{{"x", 2}}));
}

TEST(ValueTest, DictionaryKeysOfAnyKind) {
  Dictionary dictionary;
  dictionary.set(Value{1}, Value{"one"});
  dictionary.set(Value{"1"}, Value{"text one"});
  dictionary.set(Value{1.0}, Value{"real one"}); // the same key as the integer 1
  dictionary.set(Value{Array{1}}, Value{"array"});
  // 1 and 1.0 share one slot, so four calls to set leave three entries.
  EXPECT_EQ(dictionary.size(), 3u);
  // 1ULL finds that same slot because keys match by numeric equality. The slot holds the value set
  // last, the one set with 1.0.
  EXPECT_EQ(*dictionary.find(Value{1ULL}), Value{"real one"});
  EXPECT_EQ(*std::as_const(dictionary).find(std::string_view("1")), Value{"text one"});
  EXPECT_EQ(*dictionary.find(Value{Array{1}}), Value{"array"});
  EXPECT_FALSE(dictionary.find(Value{2}));

  const Value holder{dictionary};
  // member looks up a text key when the value is a dictionary, and gives nothing for a missing key
  // or any other kind.
  EXPECT_EQ(*holder.member("1"), Value{"text one"});
  EXPECT_FALSE(holder.member("2"));
  EXPECT_FALSE(Value{"no dictionary"}.member("1"));
}

TEST(ValueTest, DescribeIsReadable) {
  EXPECT_EQ(describe(Value{}), "null");
  EXPECT_EQ(describe(Value{Array{1, "a", true}}), "(1, a, true)");
  EXPECT_EQ(describe(Value{Dictionary{{"k", 1ULL}}}), "{k = 1}");
  EXPECT_EQ(describe(Value{Data{{1, 2, 3}}}), "<3 bytes>");
  // kindName gives unsignedInteger the same name as the other number kinds.
  EXPECT_STREQ(kindName(Kind::unsignedInteger), "number");
}

// 9007199254740993 is 2^53 + 1, which no double can hold. Its exact text shows that integers are
// not printed through a double. Doubles use exponent form only at the extremes, as 1e+21 and
// -2.5e-07 show.
TEST(ValueTest, DescribeGivesTheShortestTextThatReadsBackToTheNumber) {
  const std::vector<std::pair<Value, std::string>> cases{
      {Value{1234567.5}, "1234567.5"},
      {Value{0.1}, "0.1"},
      {Value{1234567.0}, "1234567"},
      {Value{-2.5e-7}, "-2.5e-07"},
      {Value{1e21}, "1e+21"},
      {Value{123456789012345.67}, "123456789012345.67"},
      {Value{std::int64_t{9007199254740993}}, "9007199254740993"},
      {Value{std::uint64_t{18446744073709551615ULL}}, "18446744073709551615"},
  };
  for (const auto& [value, text] : cases)
    EXPECT_EQ(describe(value), text);
}

} // namespace
} // namespace platform
