#include "modules/web-server/TextEncoding.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <utility>

namespace velnor::web {
namespace {

using namespace std::string_literals;

TEST(PercentDecodeTest, DecodesEscapesIntoUTF8) {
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

} // namespace
} // namespace velnor::web
