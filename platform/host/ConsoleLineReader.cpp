#include "platform/host/ConsoleLineReader.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace platform {

ConsoleLineReader::ConsoleLineReader(Source source, std::size_t maximumLength,
                                     std::size_t chunkSize)
    : source_(std::move(source)), maximumLength_(maximumLength),
      chunk_(std::max<std::size_t>(chunkSize, 1)) {}

ConsoleLineReader::Source ConsoleLineReader::fromFileDescriptor(int fd) {
  return [fd](char* into, std::size_t capacity) -> std::size_t {
    while (true) {
      auto n = ::read(fd, into, capacity);
      if (n >= 0)
        return static_cast<std::size_t>(n);
      if (errno != EINTR)
        return 0;
    }
  };
}

ConsoleLineReader::Source ConsoleLineReader::fromStream(std::istream& input) {
  return [&input](char* into, std::size_t capacity) -> std::size_t {
    // One byte waits for input; what the stream holds already comes with it.
    if (!input.read(into, 1))
      return 0;
    auto more = input.readsome(into + 1, static_cast<std::streamsize>(capacity - 1));
    return 1 + static_cast<std::size_t>(std::max<std::streamsize>(more, 0));
  };
}

bool ConsoleLineReader::fill() {
  if (ended_)
    return false;
  position_ = 0;
  filled_ = source_(chunk_.data(), chunk_.size());
  ended_ = filled_ == 0;
  return !ended_;
}

std::optional<ConsoleLineReader::Line> ConsoleLineReader::next() {
  Line line;
  while (true) {
    if (position_ == filled_ && !fill()) {
      // The end of the input: a last line without a newline still counts.
      if (skipping_ || line.text.empty())
        return std::nullopt;
      return line;
    }
    const char* begin = chunk_.data() + position_;
    const char* end = chunk_.data() + filled_;
    const char* newline = std::find(begin, end, '\n');
    const auto length = static_cast<std::size_t>(newline - begin);
    position_ += length + (newline == end ? 0 : 1);
    if (skipping_) {
      if (newline != end)
        skipping_ = false;
      continue;
    }
    if (line.text.size() + length > maximumLength_) {
      // Too long: said at once, and its rest up to the newline is dropped by later calls.
      skipping_ = newline == end;
      return Line{{}, true};
    }
    line.text.append(begin, length);
    if (newline != end)
      return line;
  }
}

} // namespace platform
