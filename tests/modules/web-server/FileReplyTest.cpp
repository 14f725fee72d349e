/*
 * Exercises planFileReply, which turns a file's path, size, optional Range value and HEAD flag
 * into a variant. It holds either a FileReplyHeader (status, first byte, length, header fields)
 * for sending the file, or a StatusReply for a refusal. Each test reads the expected alternative
 * with std::get, so a plan of the other kind throws and fails the test.
 */
#include "modules/web-server/FileReply.h"

#include <gtest/gtest.h>
#include <variant>

namespace velnor::web {
namespace {

// Builds a FileRequest in member order, with the last member left null.
FileRequest request(std::int64_t size, std::optional<std::string> range, bool head = false,
                    const char* file = "/web/app.js") {
  return FileRequest{file, size, std::move(range), head, nullptr};
}

TEST(PlanFileReplyTest, WholeFile) {
  // Without Range the whole file goes out as 200 from byte 0, with Accept-Ranges advertising byte
  // ranges and Cache-Control set to no-cache.
  auto plan = planFileReply(request(100, std::nullopt));
  const auto& header = std::get<FileReplyHeader>(plan);
  EXPECT_EQ(header.status, status::ok);
  EXPECT_EQ(header.first, 0);
  EXPECT_EQ(header.length, 100);
  EXPECT_EQ(header.fields, (HeaderFields{{"Content-Type", "application/javascript; charset=utf-8"},
                                         {"Content-Length", "100"},
                                         {"Accept-Ranges", "bytes"},
                                         {"Cache-Control", "no-cache"}}));
}

TEST(PlanFileReplyTest, OneRange) {
  // Rows give the range, then the expected first byte, length and Content-Range on a 100-byte
  // file. "-10" takes the last 10 bytes (90 to 99). An end past the file is clamped, so 50-1000
  // gives 50 bytes, 50-99. A suffix longer than the file gives all of it, 0-99.
  const std::tuple<const char*, std::int64_t, std::int64_t, const char*> cases[] = {
      {"bytes=0-9", 0, 10, "bytes 0-9/100"},    {"bytes=-10", 90, 10, "bytes 90-99/100"},
      {"bytes=90-", 90, 10, "bytes 90-99/100"}, {"bytes=50-1000", 50, 50, "bytes 50-99/100"},
      {"bytes=-500", 0, 100, "bytes 0-99/100"},
  };
  for (const auto& [range, first, length, contentRange] : cases) {
    auto plan = planFileReply(request(100, range));
    const auto& header = std::get<FileReplyHeader>(plan);
    EXPECT_EQ(header.status, status::partialContent) << range;
    EXPECT_EQ(header.first, first) << range;
    EXPECT_EQ(header.length, length) << range;
    EXPECT_EQ(header.fields.at("Content-Range"), contentRange);
    EXPECT_EQ(header.fields.at("Content-Length"), std::to_string(length));
  }
}

TEST(PlanFileReplyTest, UnsatisfiableRangeGives416WithTheFileSize) {
  for (bool head : {false, true}) {
    auto plan = planFileReply(request(100, "bytes=100-", head));
    const auto& reply = std::get<StatusReply>(plan);
    EXPECT_EQ(reply.status, status::rangeNotSatisfiable);
    EXPECT_EQ(reply.fields, (HeaderFields{{"Content-Range", "bytes */100"}}));
    EXPECT_EQ(reply.head, head);
  }
  auto empty = planFileReply(request(0, "bytes=0-"));
  EXPECT_EQ(std::get<StatusReply>(empty).fields.at("Content-Range"), "bytes */0");
}

// An empty file with no Range is still 200 with length 0. Content-Type follows the extension of
// the served file whatever its case, and an unknown extension falls back to octet-stream.
TEST(PlanFileReplyTest, EmptyFileAndContentTypeOfTheServedFile) {
  auto empty = std::get<FileReplyHeader>(planFileReply(request(0, std::nullopt)));
  EXPECT_EQ(empty.status, status::ok);
  EXPECT_EQ(empty.length, 0);
  EXPECT_EQ(empty.fields.at("Content-Length"), "0");
  auto upper =
      std::get<FileReplyHeader>(planFileReply(request(5, std::nullopt, false, "/web/INDEX.HTML")));
  EXPECT_EQ(upper.fields.at("Content-Type"), "text/html; charset=utf-8");
  auto other = std::get<FileReplyHeader>(
      planFileReply(request(5, std::nullopt, false, "/web/blob.unknownext")));
  EXPECT_EQ(other.fields.at("Content-Type"), "application/octet-stream");
}

} // namespace
} // namespace velnor::web
