/*
 * Checks JSONSerialization::data in three ways. One parameterised set gives the exact compact text
 * written for objects, arrays, scalars, reals and strings. A loop shows that written reals read
 * back as the same double. A second set lists values that are refused with a Cocoa-domain error
 * and a fixed description. json() wraps the call and records a test failure whenever no data comes
 * back.
 */
#include "platform/foundation/JSONSerialization.h"

#include <charconv>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace platform {
namespace {

std::string json(const Value& value) {
  Error error;
  const auto data = JSONSerialization::data(value, &error);
  EXPECT_TRUE(data) << error.description();
  // On failure an empty string is returned, so the caller's comparison also fails and shows the
  // expected text.
  return data ? std::string(data->bytes.begin(), data->bytes.end()) : std::string();
}

struct WriteCase {
  const char* name;
  Value value;
  std::string expected;
};

// GoogleTest uses this to print a parameter by its name rather than as a byte dump.
void PrintTo(const WriteCase& c, std::ostream* os) {
  *os << c.name;
}

class JSONSerializationWriteTest : public ::testing::TestWithParam<WriteCase> {};

TEST_P(JSONSerializationWriteTest, WritesCompactJSON) {
  EXPECT_EQ(json(GetParam().value), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Values, JSONSerializationWriteTest,
    ::testing::Values(
        WriteCase{"emptyObject", Dictionary{}, "{}"}, WriteCase{"emptyArray", Array{}, "[]"},
        WriteCase{"oneMember", Dictionary{{"a", 1}}, R"({"a":1})"},
        WriteCase{"keysInTheDictionarysOrder", Dictionary{{"zeta", 1}, {"alpha", 2}, {"mid", 3}},
                  R"({"zeta":1,"alpha":2,"mid":3})"},
        WriteCase{"scalars",
                  Array{nullptr, true, false, -42, std::uint64_t{18446744073709551615u},
                        std::int64_t{-9223372036854775807LL - 1}},
                  "[null,true,false,-42,18446744073709551615,-9223372036854775808]"},
        WriteCase{"reals", Array{1.5, 0.1, 2.0, -0.25, 1e21, 123456.789},
                  "[1.5,0.1,2,-0.25,1e+21,123456.789]"},
        WriteCase{"slashEscaped", Dictionary{{"url", "https://a.b/c"}},
                  R"({"url":"https:\/\/a.b\/c"})"},
        WriteCase{"quotesAndBackslash", Array{"say \"hi\" \\ there"}, R"(["say \"hi\" \\ there"])"},
        WriteCase{"controlCharacters", Array{std::string("\b\f\n\r\t\x01\x1f\x7f", 8)},
                  "[\"\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\"]"},
        WriteCase{"nul", Array{std::string("a\0b", 3)}, R"(["a\u0000b"])"},
        WriteCase{"nonASCIIPassesThrough", Dictionary{{"语言", "中文 😀"}}, "{\"语言\":\"中文 😀\"}"},
        WriteCase{"nested",
                  Dictionary{{"list", Array{Dictionary{{"k", Array{}}}, "x"}},
                             {"obj", Dictionary{{"n", nullptr}}}},
                  R"({"list":[{"k":[]},"x"],"obj":{"n":null}})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JSONSerializationTest, RealsReadBackAsTheSameDouble) {
  // These are edge values: a sum with rounding error, a repeating fraction, the smallest
  // subnormal, the largest finite double and a small negative.
  for (const double number : {0.1 + 0.2, 1.0 / 3.0, 5e-324, 1.7976931348623157e308, -1e-7}) {
    const std::string text = json(Array{number});
    double back = 0;
    // The text is "[number]", so skipping the first and last characters leaves just the number for
    // from_chars.
    std::from_chars(text.data() + 1, text.data() + text.size() - 1, back);
    EXPECT_EQ(back, number) << text;
  }
}

struct InvalidCase {
  const char* name;
  Value value;
  std::string description;
};

void PrintTo(const InvalidCase& c, std::ostream* os) {
  *os << c.name;
}

class JSONSerializationInvalidTest : public ::testing::TestWithParam<InvalidCase> {};

TEST_P(JSONSerializationInvalidTest, ReportsAnErrorInsteadOfWriting) {
  Error error;
  EXPECT_FALSE(JSONSerialization::data(GetParam().value, &error));
  EXPECT_EQ(error.domain, kCocoaErrorDomain);
  // Every refusal shares one domain and code; only the description tells the cases apart.
  EXPECT_EQ(error.code, 3852);
  EXPECT_EQ(error.localizedDescription, GetParam().description);
}

// Refused values are a date and data, which have no JSON form, NaN and infinity even when nested,
// and a non-text key. A top-level value that is not an array or dictionary is also refused, null
// included.
INSTANTIATE_TEST_SUITE_P(
    Values, JSONSerializationInvalidTest,
    ::testing::Values(
        InvalidCase{"date", Dictionary{{"when", Date{1700000000}}},
                    "Invalid type in JSON write (date)"},
        InvalidCase{"data", Array{1, Data{{1, 2}}}, "Invalid type in JSON write (data)"},
        InvalidCase{"nan", Array{std::nan("")}, "Invalid number value (NaN) in JSON write"},
        InvalidCase{"infinity", Dictionary{{"x", Array{-std::numeric_limits<double>::infinity()}}},
                    "Invalid number value (infinite) in JSON write"},
        InvalidCase{"nonTextKey", Dictionary{{1, "one"}},
                    "Invalid (non-string) key in JSON dictionary"},
        InvalidCase{"textAtTopLevel", Value("text"), "Invalid top-level type in JSON write"},
        InvalidCase{"numberAtTopLevel", Value(1), "Invalid top-level type in JSON write"},
        InvalidCase{"nullAtTopLevel", Value(), "Invalid top-level type in JSON write"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace platform
