/*
 * Tests scanRequestHeader on received bytes. It reports incomplete, or complete with the header
 * text before the blank line, or tooLarge once more than kMaximumHeaderLength bytes hold no blank
 * line.
 */
#include "modules/web-server/RequestHeader.h"

#include <gtest/gtest.h>
#include <string>

namespace velnor::web {
namespace {

using Status = HeaderScan::Status;

TEST(ScanRequestHeaderTest, WaitsForTheBlankLine) {
  EXPECT_EQ(scanRequestHeader("").status, Status::incomplete);
  EXPECT_EQ(scanRequestHeader("GET / HTTP/1.1\r\n").status, Status::incomplete);
  // The text leaves out the blank line and everything after it.
  auto scan = scanRequestHeader("GET / HTTP/1.1\r\nA: b\r\n\r\nbody\r\n\r\n");
  EXPECT_EQ(scan.status, Status::complete);
  EXPECT_EQ(scan.text, "GET / HTTP/1.1\r\nA: b");
}

TEST(ScanRequestHeaderTest, RefusesMoreThan32768Bytes) {
  std::string header = "GET / HTTP/1.1\r\nX: ";
  header.append(kMaximumHeaderLength - header.size() - 4, 'a');
  header.append("\r\n\r\n");
  ASSERT_EQ(header.size(), kMaximumHeaderLength);
  EXPECT_EQ(scanRequestHeader(header).status, Status::complete);
  // Exactly kMaximumHeaderLength bytes with no blank line are still incomplete; tooLarge needs one
  // byte more.
  EXPECT_EQ(scanRequestHeader(std::string(kMaximumHeaderLength, 'a')).status, Status::incomplete);
  EXPECT_EQ(scanRequestHeader("a" + header).status, Status::tooLarge);
}

TEST(ScanRequestHeaderTest, BytesThatAreNotUTF8GiveNoHeader) {
  // A byte that is not UTF-8 inside the header keeps the scan incomplete, but after the blank line
  // it does not matter.
  EXPECT_EQ(scanRequestHeader("GET /\xFF HTTP/1.1\r\n\r\n").status, Status::incomplete);
  EXPECT_EQ(scanRequestHeader("GET / HTTP/1.1\r\n\r\n\xFF").status, Status::complete);
}

} // namespace
} // namespace velnor::web
