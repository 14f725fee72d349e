/*
 * Tests percentDecode, which turns %XX escapes written in either case into bytes and gives nullopt
 * for a malformed escape or for bytes that are not valid UTF-8, and isASCII, which rejects any
 * byte of 0x80 or above.
 */
#include "modules/web-server/TextEncoding.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <utility>

namespace velnor::web {
namespace {

using namespace std::string_literals;

TEST(PercentDecodeTest, DecodesEscapesIntoUTF8) {
  // "+" stays as it is, and %00 and %5C decode to their bytes; refusing those is left to the
  // router. A lone %C3 starts a UTF-8 sequence that never finishes, so it gives nullopt.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"/a%20b", "/a b"},
      {"/%2e%2e/x", "/../x"},
      {"/%2E%2E", "/.."},
      {"/a%5Cb", "/a\\b"},
      {"/a%00b", "/a\0b"s},
      {"/caf%C3%A9", "/caf\xC3\xA9"},
      {"/caf%c3%a9", "/caf\xC3\xA9"},
      {"/a+b", "/a+b"},
      {"/a%zz", std::nullopt},
      {"/a%2", std::nullopt},
      {"%", std::nullopt},
      {"/%FF", std::nullopt},
      {"/%C3", std::nullopt},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(percentDecode(text), expected) << text;
}

TEST(IsASCIITest, FindsAHighByteAnywhere) {
  EXPECT_TRUE(isASCII(""));
  EXPECT_TRUE(isASCII("GET / HTTP/1.1\r\nHost: 127.0.0.1"));
  // The s suffix keeps the NUL inside the string, and both 0x7F and NUL count as ASCII.
  EXPECT_TRUE(isASCII("\x7F\x00"s));
  // A byte of 0x80 or above at each place of a word and of the tail after it.
  for (std::size_t position = 0; position < 19; ++position) {
    std::string text(19, 'a');
    text[position] = '\x80';
    EXPECT_FALSE(isASCII(text)) << position;
    text[position] = '\xFF';
    EXPECT_FALSE(isASCII(text)) << position;
  }
}

} // namespace
} // namespace velnor::web
