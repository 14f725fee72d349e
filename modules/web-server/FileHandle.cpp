#include "FileHandle.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace velnor::web {

std::optional<FileHandle> FileHandle::openForReading(const std::filesystem::path& path) {
  int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0)
    return std::nullopt;
  return FileHandle(descriptor);
}

FileHandle::FileHandle(FileHandle&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    if (descriptor_ >= 0)
      ::close(descriptor_);
    descriptor_ = std::exchange(other.descriptor_, -1);
  }
  return *this;
}

FileHandle::~FileHandle() {
  if (descriptor_ >= 0)
    ::close(descriptor_); // A failure to close a file only read from loses nothing.
}

bool FileHandle::seek(std::int64_t offset) {
  return offset >= 0 && ::lseek(descriptor_, static_cast<off_t>(offset), SEEK_SET) == offset;
}

std::optional<std::size_t> FileHandle::read(std::span<std::byte> into) {
  for (;;) {
    ssize_t count = ::read(descriptor_, into.data(), into.size());
    if (count >= 0)
      return static_cast<std::size_t>(count);
    if (errno != EINTR)
      return std::nullopt;
  }
}

} // namespace velnor::web
