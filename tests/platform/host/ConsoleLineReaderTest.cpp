// The console's line reader: lines across chunk borders, the length limit, and resyncing after a
// line that was too long without holding it.
#include "platform/host/ConsoleLineReader.h"

#include <algorithm>
#include <array>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

namespace {

using platform::ConsoleLineReader;

/// What a reader yields, a too-long line written as "<too long>".
std::vector<std::string> readAll(ConsoleLineReader& reader) {
  // Calls next until it gives nothing, replacing each too-long line with a marker so the lines can
  // be compared as plain strings.
  std::vector<std::string> lines;
  while (auto line = reader.next())
    lines.push_back(line->tooLong ? "<too long>" : line->text);
  return lines;
}

// Every chunk size must give the same lines, including sizes that split a line across reads. With
// an 8-byte limit, "12345678" passes and "123456789" is refused. A tail without "\n" is still a
// line. "\r" stays part of the text because only "\n" ends a line.
TEST(ConsoleLineReaderTest, SplitsLinesAndRefusesLongOnesWhateverTheChunkSize) {
  struct Case {
    std::string input;
    std::vector<std::string> lines; // with a limit of 8 bytes
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"\n", {""}},
      {"a\nbc\n\nd", {"a", "bc", "", "d"}},
      {"12345678\n", {"12345678"}},
      {"123456789\nok\n", {"<too long>", "ok"}},
      {"123456789", {"<too long>"}},
      {"1234567890123456789012345\nnext\n", {"<too long>", "next"}},
      {"ok\n123456789\n123456789\nend", {"ok", "<too long>", "<too long>", "end"}},
      {"\r\n{}\r\n", {"\r", "{}\r"}},
  };
  for (std::size_t chunk : {1, 2, 3, 5, 8, 9, 64}) {
    for (const auto& c : cases) {
      std::istringstream input(c.input);
      ConsoleLineReader reader(ConsoleLineReader::fromStream(input), 8, chunk);
      EXPECT_EQ(readAll(reader), c.lines) << "chunk " << chunk << ": " << c.input;
    }
  }
}

TEST(ConsoleLineReaderTest, AHugeLineIsReportedAtTheLimitAndItsRestIsDropped) {
  // A line of 64 MiB, made as it is read, then a short one.
  constexpr std::size_t kHuge = std::size_t{64} << 20;
  constexpr std::size_t kLimit = std::size_t{1} << 20;
  const std::string tail = "\n{\"id\":1}\n";
  std::size_t produced = 0;
  std::size_t readWhenRefused = 0;
  ConsoleLineReader reader(
      [&](char* into, std::size_t capacity) -> std::size_t {
        const std::size_t total = kHuge + tail.size();
        const std::size_t n = std::min(capacity, total - produced);
        for (std::size_t i = 0; i < n; ++i, ++produced)
          into[i] = produced < kHuge ? 'x' : tail[produced - kHuge];
        return n;
      },
      kLimit);
  auto first = reader.next();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->tooLong);
  // The refused line's text is not kept.
  EXPECT_TRUE(first->text.empty());
  readWhenRefused = produced;
  // The refusal came before 64 MiB had been read, so the reader reported at the 1 MiB limit. The
  // next call then skipped the rest of that line without storing it.
  EXPECT_LT(readWhenRefused, kHuge) << "refused at the limit, before the line's end";

  auto second = reader.next();
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->tooLong);
  EXPECT_EQ(second->text, "{\"id\":1}");
  EXPECT_FALSE(reader.next());
}

// The write end is closed before reading, so the reader reaches end of file after the two lines.
TEST(ConsoleLineReaderTest, ReadsAFileDescriptorToItsEnd) {
  std::array<int, 2> fds{};
  ASSERT_EQ(::pipe(fds.data()), 0);
  const std::string text = "one\ntwo\n";
  ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fds[1]);
  ConsoleLineReader reader(ConsoleLineReader::fromFileDescriptor(fds[0]));
  EXPECT_EQ(readAll(reader), (std::vector<std::string>{"one", "two"}));
  ::close(fds[0]);
}

} // namespace
