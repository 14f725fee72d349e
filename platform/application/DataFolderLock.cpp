/*
 * Claims a data folder for one process by taking a non-blocking exclusive flock on a descriptor
 * opened on the folder itself. A lock held elsewhere reports inUse; any other failure fills the
 * optional Error with errno's text.
 */
#include "platform/application/DataFolderLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {
namespace {

DataFolderLock::Outcome fail(Error* error, int code, const std::filesystem::path& folder) {
  if (error)
    *error = Error{"NSPOSIXErrorDomain", code, folder.string() + ": " + std::strerror(code), {}};
  return DataFolderLock::Outcome::failed;
}

} // namespace

DataFolderLock::Outcome DataFolderLock::acquire(const std::filesystem::path& folder, Error* error) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return fail(error, errno, folder);
  // EINTR only retries the lock; every other failure closes the descriptor first.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int code = errno;
    if (code == EINTR)
      continue;
    ::close(fd);
    if (code == EWOULDBLOCK)
      return Outcome::inUse;
    return fail(error, code, folder);
  }
  // The descriptor stays open, and the claim held, until the process ends.
  return Outcome::held;
}

} // namespace platform
