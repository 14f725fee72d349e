/*
 * Converts between boost::json values and Value in both directions. Each JSON number, literal and
 * string maps to a fixed Value kind and converts back to an equal JSON value. Objects keep their
 * key order. Kinds that JSON cannot hold, such as non-text keys, data and dates, are written in a
 * JSON form, and non-finite doubles are written as null.
 */
#include "platform/foundation/ValueJSON.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>

namespace platform {
namespace {

TEST(ValueJSONTest, NumbersKeepTheirKindThroughARoundTrip) {
  // 18446744073709551615 is above the int64 maximum, so boost parses it as an unsigned number, and
  // it must become unsignedInteger. A value that fits in int64, such as 0, stays integer.
  const std::vector<std::pair<std::string, Value::Kind>> cases = {
      {"-9223372036854775808", Value::Kind::integer},
      {"9223372036854775807", Value::Kind::integer},
      {"18446744073709551615", Value::Kind::unsignedInteger},
      {"0", Value::Kind::integer},
      {"1.5", Value::Kind::real},
      {"1E300", Value::Kind::real},
      {"true", Value::Kind::boolean},
      {"null", Value::Kind::null},
      {"\"t\\/\\u4e2d\"", Value::Kind::text},
  };
  for (const auto& [text, kind] : cases) {
    SCOPED_TRACE(text);
    const auto json = boost::json::parse(text);
    const auto value = valueFromJSON(json);
    EXPECT_EQ(value.kind(), kind);
    EXPECT_EQ(valueToJSON(value), json);
  }
  EXPECT_EQ(valueFromJSON(boost::json::parse("18446744073709551615")),
            Value{std::numeric_limits<std::uint64_t>::max()});
  EXPECT_EQ(valueFromJSON(boost::json::parse("\"t\\/\\u4e2d\"")), Value{"t/中"});
}

TEST(ValueJSONTest, ContainersKeepDocumentOrder) {
  // The keys "z" and "a" appear in reverse alphabetical order, and "b" comes before "a" inside the
  // array. This shows that the document order is kept, not a sorted order.
  const auto json = boost::json::parse(R"({"z":[1,{"b":null,"a":2.5}],"a":{}})");
  const auto value = valueFromJSON(json);
  ASSERT_TRUE(value.asDictionary());
  EXPECT_EQ(*value.asDictionary()->entries().front().first.asText(), "z");
  // A real is written back as 2.5E0, the form boost::json's serializer gives a double, so the
  // expected text spells it that way.
  EXPECT_EQ(boost::json::serialize(valueToJSON(value)), R"({"z":[1,{"b":null,"a":2.5E0}],"a":{}})");
}

TEST(ValueJSONTest, KindsJSONLacksBecomeTheirConsoleForm) {
  Dictionary dictionary;
  dictionary.set(Value{7}, Value{Data{{'h', 'i'}}});
  dictionary.set(Value{"when"}, Value{Date{1.5}});
  const auto json = valueToJSON(Value{dictionary});
  // The integer key 7 becomes the text "7", the two data bytes become base64 text, and the Date
  // becomes its plain number.
  EXPECT_EQ(json, boost::json::parse(R"({"7":"aGk=","when":1.5})"));
}

TEST(ValueJSONTest, NonFiniteNumbersBecomeNull) {
  // JSON has no NaN or infinity; the console would otherwise write a line no reader can parse.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  // Date{nan} also becomes null. The whole-number real 1.0 is written as the integer 1, while 1.5
  // stays a double.
  const auto json = valueToJSON(Value{Array{nan, infinity, -infinity, Date{nan}, 1.0, 1.5}});
  EXPECT_EQ(boost::json::serialize(json), "[null,null,null,null,1,1.5E0]");
}

} // namespace
} // namespace platform
