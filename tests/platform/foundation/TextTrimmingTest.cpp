// Trimming white space, and white space with line breaks, off both ends of a UTF-8 text.
#include "platform/foundation/TextTrimming.h"

#include <gtest/gtest.h>
#include <string_view>
#include <vector>

namespace platform {
namespace {

struct TrimRow {
  std::string_view text;
  std::string_view withoutWhitespace;
  std::string_view withoutWhitespaceAndNewlines;
};

TEST(TextTrimmingTest, TrimsEachSetAtBothEndsOnly) {
  const std::vector<TrimRow> rows = {
      {"", "", ""},
      {" \t bytes=0-1 \t ", "bytes=0-1", "bytes=0-1"},
      {"\xC2\xA0x\xE3\x80\x80", "x", "x"}, // no-break and ideographic space
      {"\u2000\u200A\u202F\u205F\u1680x", "x", "x"},
      {"   ", "", ""},
      {"a b", "a b", "a b"},
      // Line breaks are white space only in the second set.
      {"\r\nx\n", "\r\nx\n", "x"},
      {" \t\n\r\v\f", "\n\r\v\f", ""},
      {"\xC2\x85x\u2028 \u2029", "\xC2\x85x\u2028 \u2029", "x"},
      {" \nx\n ", "\nx\n", "x"},
      {"\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B"}, // zero-width space is no white space
      // Malformed sequences are never white space, and trimming stops at them.
      {"\xC0\xA0x", "\xC0\xA0x", "\xC0\xA0x"}, // an overlong form of a space
      {"x\xE2\x80", "x\xE2\x80", "x\xE2\x80"}, // a cut sequence
      {"\xFF ", "\xFF", "\xFF"},
      {" \x80\x80\x80\x80 ", "\x80\x80\x80\x80", "\x80\x80\x80\x80"}, // stray continuation bytes
      {"\xE2\x20\x80", "\xE2\x20\x80", "\xE2\x20\x80"}, // a lead byte without its continuation
  };
  for (const auto& row : rows) {
    EXPECT_EQ(trimWhitespace(row.text), row.withoutWhitespace) << row.text;
    EXPECT_EQ(trimWhitespaceAndNewlines(row.text), row.withoutWhitespaceAndNewlines) << row.text;
  }
}

/// Every code point for which `belongs` holds.
template <class Predicate> std::vector<char32_t> members(Predicate belongs) {
  std::vector<char32_t> found;
  for (char32_t c = 0; c <= 0x10FFFF; ++c)
    if (belongs(c))
      found.push_back(c);
  return found;
}

TEST(TextTrimmingTest, SetsHoldExactlyTheSpaceSeparatorsTabAndLineBreaks) {
  std::vector<char32_t> whitespace = {0x09, 0x20, 0xA0, 0x1680};
  for (char32_t c = 0x2000; c <= 0x200A; ++c)
    whitespace.push_back(c);
  whitespace.insert(whitespace.end(), {0x202F, 0x205F, 0x3000});
  EXPECT_EQ(members(isWhitespace), whitespace);

  std::vector<char32_t> withNewlines = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680};
  for (char32_t c = 0x2000; c <= 0x200A; ++c)
    withNewlines.push_back(c);
  withNewlines.insert(withNewlines.end(), {0x2028, 0x2029, 0x202F, 0x205F, 0x3000});
  EXPECT_EQ(members(isWhitespaceOrNewline), withNewlines);
}

} // namespace
} // namespace platform
