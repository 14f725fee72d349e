// What the push client's JSON reader accepts: replies with a byte-order mark, and members the
// record ignores nested far deeper than a record ever is; and the numbers JSON cannot carry.
#include "ombrix-sdk/OmbrixJSON.h"

#include "ombrix-sdk/OmbrixDevice.h"
#include "ombrix-sdk/OmbrixModels.h"

#include <array>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace ombrix {
namespace {

using ::testing::StartsWith;

/// `depth` arrays, each inside the one before.
std::string nestedArrays(std::size_t depth) {
  // nestedArrays(2) gives [[]], that is, depth levels of arrays, each closed in order.
  return std::string(depth, '[') + std::string(depth, ']');
}

/// A registration reply whose envelope, and whose device record, carry one member the records do
/// not know.
std::string reply(const std::string& envelopeExtra, const std::string& recordExtra) {
  // The envelope counts as one level and data as a second, so an array of n levels passed as
  // envelopeExtra reaches depth n + 1, and one passed as recordExtra reaches n + 2.
  return R"({"code":0,"message":"ok","extra":)" + envelopeExtra +
         R"(,"data":{"id":42,"app_id":7,"token":"t","platform":"ios","channel":"apns",)"
         R"("status":1,"created_at":"c","updated_at":"u","extra":)" +
         recordExtra + "}}";
}

constexpr const char* kByteOrderMark = "\xEF\xBB\xBF";

struct ReaderRow {
  const char* what;
  std::string text;
  bool decodes;
};

TEST(OmbrixJSONTest, ReadsRepliesWithAByteOrderMarkAndDeeplyNestedIgnoredMembers) {
  // The envelope is the outermost level and the device record the second.
  const auto deepest = maxJSONNestingDepth;
  // By that count, deepest - 1 in the envelope and deepest - 2 in the record both reach
  // maxJSONNestingDepth exactly, and one level more fails. Only a single mark at the very start is
  // skipped.
  const std::vector<ReaderRow> rows = {
      {"plain", reply("0", "0"), true},
      {"a leading byte-order mark", std::string(kByteOrderMark) + reply("0", "0"), true},
      {"two byte-order marks", std::string(kByteOrderMark) + kByteOrderMark + reply("0", "0"),
       false},
      {"a byte-order mark after white space", std::string(" ") + kByteOrderMark + reply("0", "0"),
       false},
      {"a byte-order mark at the end", reply("0", "0") + kByteOrderMark, false},
      {"33 levels", reply(nestedArrays(32), "0"), true},
      {"100 levels inside the record", reply("0", nestedArrays(98)), true},
      {"the deepest nesting", reply(nestedArrays(deepest - 1), nestedArrays(deepest - 2)), true},
      {"the deepest nesting after a byte-order mark",
       std::string(kByteOrderMark) + reply("0", nestedArrays(deepest - 2)), true},
      {"one level too deep", reply(nestedArrays(deepest), "0"), false},
      {"one level too deep inside the record", reply("0", nestedArrays(deepest - 1)), false},
      {"far too deep", reply(nestedArrays(100'000), "0"), false},
  };
  for (const auto& row : rows) {
    const auto decoded = decodeJSON<APIResponse<DeviceResponseInfo>>(row.text);
    ASSERT_EQ(decoded.has_value(), row.decodes) << row.what;
    if (decoded) {
      ASSERT_TRUE(decoded->data) << row.what;
      EXPECT_EQ(decoded->data->id, 42) << row.what;
    } else {
      // Every rejection, whether from a misplaced mark or from excess depth, is reported as
      // dataCorrupted, including 100'000 levels.
      EXPECT_THAT(decoded.error().description, StartsWith("dataCorrupted: ")) << row.what;
    }
  }
}

TEST(OmbrixJSONTest, AByteOrderMarkIsNoTextOfItsOwn) {
  // A mark alone leaves no value to read, so parsing fails; when a value follows, the mark is
  // skipped.
  EXPECT_FALSE(parseJSON(kByteOrderMark));
  EXPECT_EQ(*parseJSON(std::string(kByteOrderMark) + R"("x")"), "x");
}

TEST(OmbrixJSONTest, NumbersBeyondADoublesRangeAreNeitherReadNorWritten) {
  // Each of these overflows a double, in either sign, and all give the same message naming the key
  // and the record.
  const std::vector<std::string> outOfRange = {"1e400", "-1e400", "3.18446744073709551e6150"};
  for (const auto& scale : outOfRange) {
    const auto decoded = decodeJSON<ScreenInfo>(R"({"width":1,"height":1,"scale":)" + scale + "}");
    ASSERT_FALSE(decoded) << scale;
    EXPECT_EQ(decoded.error().description, "dataCorrupted: key \"scale\" in ScreenInfo holds a "
                                           "number that does not fit in a double");
  }
  // Underflow is not an error: 1e-400 reads as 0.0.
  EXPECT_EQ(decodeJSON<ScreenInfo>(R"({"width":1,"height":1,"scale":1e-400})")->scale, 0.0);
  // A zero with an exponent beyond the range is zero, not NaN (as Boost.JSON reads it).
  for (const std::string zero : {"0e400", "-0e400", "0.0E999"}) {
    const auto decoded = decodeJSON<ScreenInfo>(R"({"width":1,"height":1,"scale":)" + zero + "}");
    ASSERT_TRUE(decoded) << zero;
    EXPECT_EQ(decoded->scale, 0.0) << zero;
    // The zero read back is finite, so it encodes again without error.
    EXPECT_TRUE(encodeJSON(*decoded)) << zero;
  }

  const std::array notFinite = {std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN()};
  // Encoding refuses infinities and NaN outright, because JSON has no literal for them.
  for (const double scale : notFinite) {
    const auto encoded = encodeJSON(ScreenInfo{1, 1, scale});
    ASSERT_FALSE(encoded) << scale;
    EXPECT_EQ(encoded.error().description, "invalidValue: a number to encode is not finite");
  }
}

TEST(OmbrixJSONTest, TakingTheValueOfAFailureThrowsItsDescription) {
  // This record lacks height and scale, so decoding fails; value() must then throw a
  // std::runtime_error whose what() equals the failure's description.
  const auto failed = decodeJSON<ScreenInfo>(R"({"width":1})");
  ASSERT_FALSE(failed);
  try {
    (void)failed.value();
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), failed.error().description);
  }
}

} // namespace
} // namespace ombrix
