/*
 * Table-driven checks of `parseRange`, which takes a Range header value and a resource size. It
 * gives one inclusive byte range clamped to the resource, or nothing.
 */
#include "modules/web-server/ByteRange.h"

#include <gtest/gtest.h>

namespace velnor::web {
namespace {

struct RangeCase {
  const char* value;
  std::int64_t size;
  std::optional<ByteRange> expected;
};

class ParseRangeTest : public testing::TestWithParam<RangeCase> {};

// Against a size of 100: a suffix of -10 gives 90 to 99, an end beyond the size is clamped to 99,
// and a suffix of 500 covers all 100 bytes.
TEST_P(ParseRangeTest, GivesTheOneSatisfiableRange) {
  const auto& [value, size, expected] = GetParam();
  EXPECT_EQ(parseRange(value, size), expected) << value << " of " << size;
}

// These give no range: starts at or past the end, reversed bounds, `-0`, several ranges, spaces,
// other units, signs, numbers too large for 64 bits, and any range on an empty resource.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseRangeTest,
    testing::Values(
        RangeCase{"bytes=0-9", 100, ByteRange{0, 9}},
        RangeCase{"bytes=-10", 100, ByteRange{90, 99}},
        RangeCase{"bytes=90-", 100, ByteRange{90, 99}},
        RangeCase{"bytes=50-1000", 100, ByteRange{50, 99}},
        RangeCase{"bytes=-500", 100, ByteRange{0, 99}},
        RangeCase{"bytes=0-0", 100, ByteRange{0, 0}},
        RangeCase{"bytes=99-99", 100, ByteRange{99, 99}},
        RangeCase{"bytes=007-008", 100, ByteRange{7, 8}},
        RangeCase{"bytes=0-9223372036854775807", 100, ByteRange{0, 99}},
        RangeCase{"bytes=100-", 100, std::nullopt}, RangeCase{"bytes=10-5", 100, std::nullopt},
        RangeCase{"bytes=-0", 100, std::nullopt}, RangeCase{"bytes=-", 100, std::nullopt},
        RangeCase{"bytes=0-1,3-4", 100, std::nullopt}, RangeCase{"bytes= 0-9", 100, std::nullopt},
        RangeCase{"bytes=0-9 ", 100, std::nullopt}, RangeCase{"Bytes=0-9", 100, std::nullopt},
        RangeCase{"bytes=+1-2", 100, std::nullopt}, RangeCase{"bytes=0-9-", 100, std::nullopt},
        RangeCase{"bytes=5", 100, std::nullopt}, RangeCase{"items=0-9", 100, std::nullopt},
        RangeCase{"", 100, std::nullopt},
        RangeCase{"bytes=99999999999999999999-", 100, std::nullopt},
        RangeCase{"bytes=0-99999999999999999999", 100, std::nullopt},
        RangeCase{"bytes=-99999999999999999999", 100, std::nullopt},
        RangeCase{"bytes=0-", 0, std::nullopt}, RangeCase{"bytes=-1", 0, std::nullopt}));

} // namespace
} // namespace velnor::web
