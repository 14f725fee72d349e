/*
 * Checks how UUID prints: 64 fresh ones are all distinct and each is 36 upper-case hex characters
 * with dashes, and given bytes print in order and come back through bytes().
 */
#include "platform/foundation/UUID.h"

#include <gtest/gtest.h>
#include <set>

namespace platform {
namespace {

TEST(UUIDTest, TextIsUpperCaseVersion4) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const auto text = UUID().uuidString();
    SCOPED_TRACE(text);
    ASSERT_EQ(text.size(), 36u);
    for (std::size_t j = 0; j < text.size(); ++j) {
      // These four positions split the 32 hex digits into groups of 8, 4, 4, 4 and 12.
      if (j == 8 || j == 13 || j == 18 || j == 23)
        EXPECT_EQ(text[j], '-');
      else
        EXPECT_TRUE((text[j] >= '0' && text[j] <= '9') || (text[j] >= 'A' && text[j] <= 'F'));
    }
    // Index 14 is the first digit of the third group, which is the version digit.
    EXPECT_EQ(text[14], '4');
    // Index 19 starts the fourth group, and its digit must be one of 8, 9, A or B.
    EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos);
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 64u);
}

TEST(UUIDTest, TextOfGivenBytes) {
  const UUID uuid({0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc,
                   0xdd, 0xee, 0xff});
  EXPECT_EQ(uuid.uuidString(), "00112233-4455-6677-8899-AABBCCDDEEFF");
  EXPECT_EQ(uuid, UUID(uuid.bytes()));
}

} // namespace
} // namespace platform
