// Well-formed UTF-8 as the platform's string decoding accepts it.
#include "platform/foundation/UTF8.h"

#include <gtest/gtest.h>
#include <string>

namespace platform {
namespace {

using namespace std::string_literals;

TEST(IsValidUTF8Test, AcceptsWellFormedAndRejectsTheRest) {
  EXPECT_TRUE(isValidUTF8(""));
  EXPECT_TRUE(isValidUTF8("plain"));
  EXPECT_TRUE(isValidUTF8("caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80"));
  EXPECT_TRUE(isValidUTF8("\0"s));
  EXPECT_FALSE(isValidUTF8("\xFF"));
  EXPECT_FALSE(isValidUTF8("\xC3"));             // truncated
  EXPECT_FALSE(isValidUTF8("\xC0\xAF"));         // overlong "/"
  EXPECT_FALSE(isValidUTF8("\xE0\x80\xAF"));     // overlong "/"
  EXPECT_FALSE(isValidUTF8("\xED\xA0\x80"));     // surrogate
  EXPECT_FALSE(isValidUTF8("\xF4\x90\x80\x80")); // past U+10FFFF
  EXPECT_FALSE(isValidUTF8("a\x80z"));           // stray continuation
}

} // namespace
} // namespace platform
