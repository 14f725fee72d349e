#include "platform/files/FileManager.h"

#include "platform/foundation/Sandbox.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {
namespace {

std::mutex entitlementsMutex;
std::vector<std::string> entitledGroups;

/// Closes the descriptor it holds when it goes out of scope.
class FileDescriptor {
public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  /// Closes now, reporting the result (a write-back error can surface here).
  int close() { return ::close(std::exchange(fd_, -1)); }

private:
  int fd_;
};

bool fail(Error* error, int errnoValue, const std::filesystem::path& path) {
  if (error) {
    *error = posixError(errnoValue);
    error->userInfo.set("NSFilePath", path.string());
  }
  return false;
}

/// A group identifier becomes one folder name under AppGroups; anything that would name another
/// folder (empty, ".", "..", a separator, a NUL) can have no container.
bool isSingleFolderName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
}

bool writeAll(int fd, const std::uint8_t* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, bytes, size);
    if (written < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

/// Makes a finished rename durable; a folder that cannot be flushed loses nothing already
/// renamed, so failures are ignored.
void syncFolder(const std::filesystem::path& folder) {
  FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid())
    ::fsync(fd.get());
}

} // namespace

void FileManager::setEntitledAppGroups(std::vector<std::string> groups) {
  std::lock_guard lock(entitlementsMutex);
  entitledGroups = std::move(groups);
}

std::vector<std::string> FileManager::entitledAppGroups() {
  std::lock_guard lock(entitlementsMutex);
  return entitledGroups;
}

std::optional<std::filesystem::path>
FileManager::containerURLForSecurityApplicationGroupIdentifier(const std::string& groupIdentifier) {
  {
    std::lock_guard lock(entitlementsMutex);
    if (std::find(entitledGroups.begin(), entitledGroups.end(), groupIdentifier) ==
        entitledGroups.end())
      return std::nullopt;
  }
  if (!isSingleFolderName(groupIdentifier))
    return std::nullopt;
  auto container = Sandbox::dataRoot() / "AppGroups" / groupIdentifier;
  // The device creates the container on first use. Should that fail, the path is still the
  // container's, and the caller's own file operations report the file system's error.
  Sandbox::createPrivateFolder(container);
  return container;
}

bool FileManager::createDirectory(const std::filesystem::path& folder,
                                  bool withIntermediateDirectories, Error* error) {
  if (folder.empty())
    return fail(error, ENOENT, folder);
  if (withIntermediateDirectories) {
    if (!Sandbox::createPrivateFolder(folder))
      return fail(error, errno, folder);
    return true;
  }
  if (::mkdir(folder.c_str(), 0700) != 0)
    return fail(error, errno, folder);
  return true;
}

bool FileManager::writeAtomically(const std::filesystem::path& file, const Data& data,
                                  Error* error) {
  if (file.empty() || !file.has_filename())
    return fail(error, EISDIR, file);
  const auto folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
  // A hidden name beside the target: the same file system, so the rename is atomic.
  std::string name = ".";
  name += file.filename().string();
  name += ".XXXXXX";
  std::string temporary = (folder / name).string();
  FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!fd.valid())
    return fail(error, errno, file);

  auto abandon = [&](int errnoValue) {
    ::unlink(temporary.c_str());
    return fail(error, errnoValue, file);
  };
  // mkstemp already creates the file with mode 0600; fchmod makes that independent of the libc.
  if (::fchmod(fd.get(), 0600) != 0 || !writeAll(fd.get(), data.bytes.data(), data.bytes.size()) ||
      ::fsync(fd.get()) != 0)
    return abandon(errno);
  if (fd.close() != 0)
    return abandon(errno);
  if (::rename(temporary.c_str(), file.c_str()) != 0)
    return abandon(errno);
  syncFolder(folder);
  return true;
}

std::optional<Data> FileManager::contentsOfFile(const std::filesystem::path& file, Error* error) {
  // Non-blocking, so a FIFO or device planted under the name cannot stall the reader; only
  // regular files are read.
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) {
    fail(error, errno, file);
    return std::nullopt;
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    fail(error, errno, file);
    return std::nullopt;
  }
  if (!S_ISREG(info.st_mode)) {
    fail(error, S_ISDIR(info.st_mode) ? EISDIR : EINVAL, file);
    return std::nullopt;
  }
  Data data;
  if (info.st_size > 0)
    data.bytes.reserve(static_cast<std::size_t>(info.st_size));
  std::uint8_t buffer[65536];
  for (;;) {
    const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR)
        continue;
      fail(error, errno, file);
      return std::nullopt;
    }
    if (count == 0)
      break;
    data.bytes.insert(data.bytes.end(), buffer, buffer + count);
  }
  return data;
}

} // namespace platform
