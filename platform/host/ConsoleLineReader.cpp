#include "platform/host/ConsoleLineReader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace platform {

ConsoleLineReader::ConsoleLineReader(Source source, std::size_t maximumLength,
                                     std::size_t chunkSize)
    : source_(std::move(source)), maximumLength_(maximumLength),
      chunk_(std::max<std::size_t>(chunkSize, 1)) {}

ConsoleLineReader::Source ConsoleLineReader::fromFileDescriptor(int fd, int stopFd) {
  return [fd, stopFd](char* into, std::size_t capacity) -> std::size_t {
    while (stopFd >= 0) {
      std::array<pollfd, 2> watched{{{stopFd, POLLIN, 0}, {fd, POLLIN, 0}}};
      if (::poll(watched.data(), watched.size(), -1) < 0) {
        if (errno == EINTR)
          continue;
        return 0;
      }
      // The stop wins over input that is ready at the same moment.
      if (watched[0].revents != 0)
        return 0;
      if (watched[1].revents != 0)
        break;
    }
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
