/*
 * Tests a scanner that reads the server's side of a WebSocket stream in pieces. It gets past the
 * HTTP answer at its blank line, follows each frame's length, and keeps the reason bytes of the
 * first unmasked close frame. It overwrites those bytes with '-' in the caller's buffer before the
 * buffer is handed on. Each case is fed in reads of 1 byte, 3 bytes and the whole stream, so the
 * frames and the answer are split at many different points.
 */
#include "platform/url/detail/CloseFrameScanner.h"

#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace platform::detail {
namespace {

// The upgrade answer that most cases start with; the scanner has to get past its blank line before
// it reads any frame.
const std::string answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n";

/// A server frame (unmasked unless `mask` is given) with the shortest length form.
std::string frame(std::uint8_t opcode, const std::string& payload,
                  const std::optional<std::string>& mask = std::nullopt) {
  // The first byte carries the final-fragment bit with the opcode, so a close frame (opcode 0x8)
  // starts with 0x88.
  std::string out(1, static_cast<char>(0x80 | opcode));
  const auto size = payload.size();
  const char maskBit = mask ? '\x80' : '\0';
  // These are RFC 6455's three length forms. Under 126, the length fits in the second byte. Up to
  // 0xFFFF, the byte 126 is followed by two big-endian bytes, so 300 gives 126, 0x01, 0x2C.
  // Anything larger gets 127 and eight bytes, so 70000 gives 127, then 00 00 00 00 00 01 11 70.
  if (size < 126) {
    out += static_cast<char>(maskBit | static_cast<char>(size));
  } else if (size <= 0xFFFF) {
    out += static_cast<char>(maskBit | 126);
    for (int shift = 8; shift >= 0; shift -= 8)
      out += static_cast<char>((size >> shift) & 0xFF);
  } else {
    out += static_cast<char>(maskBit | 127);
    for (int shift = 56; shift >= 0; shift -= 8)
      out += static_cast<char>((static_cast<std::uint64_t>(size) >> shift) & 0xFF);
  }
  // When given, the mask key sits between the length and the payload, as the frame layout places
  // it.
  return out + mask.value_or("") + payload;
}

// The close code goes first, big-endian: 1000 becomes 0x03 0xE8 and 4001 becomes 0x0F 0xA1, with
// the reason after it.
std::string close(int code, const std::string& reason) {
  return frame(0x8,
               std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)} + reason);
}

struct Case {
  std::string name;
  std::string stream;
  std::optional<std::string> reason;
  /// The stream as the WebSocket layer gets it.
  std::string handedOn;
};

TEST(CloseFrameScannerTest, KeepsTheFirstCloseReasonAndNeutralisesItWhereverTheReadsSplit) {
  // The payload bytes equal the first byte of a close frame. A scanner only passes them untouched
  // if it skips by frame length rather than matching that byte.
  const std::string longText(300, '\x88');
  const std::string longerText(70000, '\x88');
  const std::string data =
      frame(0x1, "hello") + frame(0x2, longText) + frame(0x9, "") + frame(0x1, longerText);
  // In each expected stream the reason is replaced byte for byte with '-', so the frame's length
  // still matches its payload. Frames with no reason, a masked close and any close after the first
  // are handed on unchanged.
  const std::vector<Case> cases = {
      {"not UTF-8", answer + close(4001, "\xFF\xFE"), "\xFF\xFE", answer + close(4001, "--")},
      {"after frames of each length form", answer + data + close(1000, "bye"), "bye",
       answer + data + close(1000, "---")},
      {"no code", answer + frame(0x8, ""), "", answer + frame(0x8, "")},
      {"code only", answer + close(1000, ""), "", answer + close(1000, "")},
      {"only the first", answer + close(1000, "a") + close(1000, "b"), "a",
       answer + close(1000, "-") + close(1000, "b")},
      {"masked: refused as it is", answer + frame(0x8, "\x03\xE8x", "\x01\x02\x03\x04"),
       std::nullopt, answer + frame(0x8, "\x03\xE8x", "\x01\x02\x03\x04")},
      {"an answer split at its blank line", "HTTP/1.1 101 \r\n\r\r\n\r\n" + close(1000, "z"), "z",
       "HTTP/1.1 101 \r\n\r\r\n\r\n" + close(1000, "-")},
  };
  for (const auto& example : cases) {
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{3}, example.stream.size()}) {
      SCOPED_TRACE(example.name + ", reads of " + std::to_string(chunk));
      CloseFrameScanner scanner;
      std::string bytes = example.stream;
      // When the chunk size does not divide the stream size, the last read is shorter, as min()
      // makes it.
      for (std::size_t at = 0; at < bytes.size(); at += chunk)
        scanner.scan({bytes.data() + at, std::min(chunk, bytes.size() - at)});
      // The scan works on the caller's bytes in place, so the buffer itself shows what is handed
      // on.
      EXPECT_EQ(bytes, example.handedOn);
      if (example.reason) {
        ASSERT_TRUE(scanner.closeReason());
        EXPECT_EQ(std::string(scanner.closeReason()->begin(), scanner.closeReason()->end()),
                  *example.reason);
      } else {
        EXPECT_FALSE(scanner.closeReason());
      }
    }
  }
}

TEST(CloseFrameScannerTest, KeepsNothingBeforeTheWholeCloseFrameHasBeenRead) {
  CloseFrameScanner scanner;
  std::string bytes = answer + close(4001, "replaced");
  // Every byte but the last is scanned; one payload byte of the close frame is still missing.
  scanner.scan({bytes.data(), bytes.size() - 1});
  EXPECT_FALSE(scanner.closeReason());
  scanner.scan({bytes.data() + bytes.size() - 1, 1});
  ASSERT_TRUE(scanner.closeReason());
  // Eight is the length of "replaced"; the kept reason is the original text, not the dashes
  // written over it.
  EXPECT_EQ(scanner.closeReason()->size(), 8U);
}

} // namespace
} // namespace platform::detail
