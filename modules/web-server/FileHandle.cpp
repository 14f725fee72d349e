#include "FileHandle.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>

namespace velnor::web {

std::optional<FileHandle> FileHandle::openForReading(const std::filesystem::path& path) {
  int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0)
    return std::nullopt;
  return FileHandle(std::make_shared<const platform::FileDescriptor>(descriptor));
}

bool FileHandle::seek(std::int64_t offset) {
  struct stat info {};
  if (offset < 0 || ::fstat(file_->get(), &info) != 0 || offset > info.st_size)
    return false;
  position_ = offset;
  return true;
}

std::optional<platform::FileRegion> FileHandle::read(std::size_t maximumLength) {
  struct stat info {};
  if (::fstat(file_->get(), &info) != 0)
    return std::nullopt;
  auto available = std::max<std::int64_t>(0, static_cast<std::int64_t>(info.st_size) - position_);
  auto length = std::min<std::size_t>(maximumLength, static_cast<std::size_t>(available));
  platform::FileRegion piece{file_, position_, length};
  position_ += static_cast<std::int64_t>(length);
  return piece;
}

} // namespace velnor::web
