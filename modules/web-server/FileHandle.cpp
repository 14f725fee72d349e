/*
 * Opens a file read-only and keeps a read position over it. The bytes go out either as file
 * regions that the sender reads later, or are read at once into a string. Reads here use pread at
 * the tracked position, so this code never moves the descriptor's own offset, and the shared
 * descriptor can serve regions still in flight.
 */
#include "modules/web-server/FileHandle.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velnor::web {

std::optional<FileHandle> FileHandle::openForReading(const std::string& path) {
  // O_CLOEXEC keeps the descriptor out of any program started through exec.
  int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0)
    return std::nullopt;
  return FileHandle(std::make_shared<const platform::FileDescriptor>(descriptor));
}

bool FileHandle::seek(std::int64_t offset) {
  struct stat info {};
  // Offset 0 needs no size check. Any other offset must lie within the file, with the end itself
  // allowed: for a 10-byte file, 10 is accepted and 11 is refused, and a failed fstat also
  // refuses.
  if (offset < 0 || (offset > 0 && (::fstat(file_->get(), &info) != 0 || offset > info.st_size)))
    return false;
  position_ = offset;
  return true;
}

std::optional<platform::FileRegion> FileHandle::read(std::size_t maximumLength) {
  // The region is read when it is sent: a file that ended before it fails that send, which ends
  // the reply as an empty read would.
  platform::FileRegion piece{file_, position_, maximumLength};
  const auto length = maximumLength;
  // The position moves by the full requested length whatever the file still holds.
  position_ += static_cast<std::int64_t>(length);
  return piece;
}

std::size_t FileHandle::readAppending(std::string& out, std::size_t maximumLength) {
  const std::size_t start = out.size();
  out.resize(start + maximumLength);
  std::size_t total = 0;
  while (total < maximumLength) {
    ssize_t length = ::pread(file_->get(), out.data() + start + total, maximumLength - total,
                             position_ + static_cast<std::int64_t>(total));
    // An interrupted read is retried; end of file (0) or any other error stops the loop.
    if (length < 0 && errno == EINTR)
      continue;
    if (length <= 0)
      break;
    total += static_cast<std::size_t>(length);
  }
  // Shrinks back to what was read: asked for 100 with 40 left, `out` grows by 40.
  out.resize(start + total);
  position_ += static_cast<std::int64_t>(total);
  return total;
}

} // namespace velnor::web
