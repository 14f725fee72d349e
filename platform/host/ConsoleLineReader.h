#pragma once

#include <cstddef>
#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace platform {

/// Splits the console's input into lines without ever holding more than one line of at most
/// `maximumLength` bytes plus one chunk of input. A longer line is reported as too long as soon
/// as it passes the limit; the reader then drops its rest up to the next newline and goes on with
/// the line after it.
class ConsoleLineReader {
public:
  /// The longest console line, in bytes, not counting its newline: 16 MiB.
  static constexpr std::size_t kMaximumLineLength = std::size_t{16} << 20;

  /// Reads up to `capacity` bytes into `into` and returns how many it read, waiting for at least
  /// one; 0 means the end of the input.
  using Source = std::function<std::size_t(char* into, std::size_t capacity)>;

  /// What `next` yields: a line without its newline, or the news that a line was too long (its
  /// text then is empty).
  struct Line {
    std::string text;
    bool tooLong = false;
  };

  explicit ConsoleLineReader(Source source, std::size_t maximumLength = kMaximumLineLength,
                             std::size_t chunkSize = std::size_t{64} << 10);

  /// Reads a file descriptor (standard input for the app); reads interrupted by a signal are
  /// retried, and a read error counts as the end of the input. When `stopFd` is given, the input
  /// ends as soon as that descriptor becomes readable, also while waiting for input.
  static Source fromFileDescriptor(int fd, int stopFd = -1);
  /// Reads a stream (tests).
  static Source fromStream(std::istream& input);

  /// The next line, or absent at the end of the input. A last line without a newline is a line.
  std::optional<Line> next();

  std::size_t maximumLength() const { return maximumLength_; }

private:
  /// Refills the chunk; false at the end of the input.
  bool fill();

  Source source_;
  std::size_t maximumLength_;
  std::vector<char> chunk_;
  std::size_t position_ = 0; // next unread byte of chunk_
  std::size_t filled_ = 0;   // bytes of chunk_ that hold input
  bool skipping_ = false;    // dropping the rest of a line that was too long
  bool ended_ = false;
};

} // namespace platform
