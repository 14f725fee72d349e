#include "platform/files/FileManager.h"

#include "platform/foundation/FileDescriptor.h"
#include "platform/foundation/Sandbox.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform {
namespace {

std::mutex entitlementsMutex;
std::vector<std::string> entitledGroups;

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

/// What names a temporary file of `writeAtomically`: ".<file>" + this + "<pid>.<6 characters>".
constexpr std::string_view kTemporaryMarker = ".velnor-tmp.";
constexpr std::size_t kRandomLength = 6;

bool isDecimal(std::string_view text) {
  return !text.empty() && text.size() <= 10 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isRandomPart(std::string_view text) {
  return text.size() == kRandomLength && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
         });
}

/// The writer's process id when `name` is one of our temporary files; 0 for the name an earlier
/// version gave them (".<file>.<6 characters>", for a ".plist" or ".archive" file), which carries
/// none; absent for any other name.
std::optional<pid_t> temporaryFileWriter(std::string_view name) {
  if (name.size() < 2 || name.front() != '.')
    return std::nullopt;
  const auto lastDot = name.rfind('.');
  if (lastDot == 0 || !isRandomPart(name.substr(lastDot + 1)))
    return std::nullopt;
  const auto rest = name.substr(0, lastDot);
  if (const auto marker = rest.rfind(kTemporaryMarker);
      marker != std::string_view::npos && marker > 1) {
    const auto pid = rest.substr(marker + kTemporaryMarker.size());
    if (isDecimal(pid)) {
      const long value = std::stol(std::string(pid));
      if (value > 0 && value <= std::numeric_limits<pid_t>::max())
        return static_cast<pid_t>(value);
    }
    return std::nullopt;
  }
  if (rest.size() > 1 && (rest.ends_with(".plist") || rest.ends_with(".archive")))
    return pid_t{0};
  return std::nullopt;
}

bool processIsGone(pid_t pid) {
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

/// Removes `name` in the folder open as `folderFd` when it is an abandoned temporary file.
bool removeIfAbandoned(int folderFd, const char* name) {
  const auto writer = temporaryFileWriter(name);
  if (!writer)
    return false;
  struct stat info {};
  if (::fstatat(folderFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
      info.st_uid != ::geteuid())
    return false;
  const auto age = std::chrono::system_clock::now() -
                   std::chrono::system_clock::from_time_t(info.st_mtim.tv_sec);
  const bool old = age >= FileManager::kAbandonedAge;
  // A writer that is gone will never rename its file; a living one (this process included) may
  // be in the middle of its write, unless the file is far older than any write.
  const bool abandoned = old || (*writer != 0 && *writer != ::getpid() && processIsGone(*writer));
  return abandoned && ::unlinkat(folderFd, name, 0) == 0;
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
  // container's, and the caller's own file operations report the file system's error; but a
  // container that belongs to another user is not the app's, and is not handed out.
  Error failure;
  if (!createPrivateFolder(container, &failure) && failure.code == EPERM)
    return std::nullopt;
  return container;
}

bool FileManager::createPrivateFolder(const std::filesystem::path& folder, Error* error) {
  if (folder.empty())
    return fail(error, ENOENT, folder);
  if (!Sandbox::createPrivateFolder(folder))
    return fail(error, errno, folder);
  // The folders of the device's data, from its root down; above the root nothing is ours.
  std::vector<std::filesystem::path> chain;
  const auto root = Sandbox::dataRoot().lexically_normal();
  const auto relative = folder.lexically_normal().lexically_relative(root);
  if (!relative.empty() && *relative.begin() != "..") {
    chain.push_back(root);
    for (const auto& component : relative)
      if (!component.empty() && component != ".")
        chain.push_back(chain.back() / component);
  } else {
    chain.push_back(folder);
  }
  const uid_t user = ::geteuid();
  for (const auto& path : chain) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
      return fail(error, errno, path);
    if (!S_ISDIR(info.st_mode))
      return fail(error, ENOTDIR, path);
    if (info.st_uid != user) {
      fail(error, EPERM, path);
      if (error)
        error->localizedDescription = "The folder " + path.string() +
                                      " belongs to another user (uid " +
                                      std::to_string(info.st_uid) + "), not to this app's user.";
      return false;
    }
    if ((info.st_mode & 077) != 0 && ::chmod(path.c_str(), info.st_mode & 0700) != 0)
      return fail(error, errno, path);
  }
  return true;
}

bool FileManager::createDirectory(const std::filesystem::path& folder,
                                  bool withIntermediateDirectories, Error* error) {
  if (folder.empty())
    return fail(error, ENOENT, folder);
  if (withIntermediateDirectories)
    return createPrivateFolder(folder, error);
  if (::mkdir(folder.c_str(), 0700) != 0)
    return fail(error, errno, folder);
  return true;
}

bool FileManager::writeAtomically(const std::filesystem::path& file, const Data& data,
                                  Error* error) {
  auto write = PreparedWrite::prepare(file, data, error);
  if (!write || !write->commit(error))
    return false;
  write->syncFolder();
  return true;
}

FileManager::PreparedWrite::PreparedWrite(std::filesystem::path file, std::string temporary)
    : file_(std::move(file)), temporary_(std::move(temporary)) {}

FileManager::PreparedWrite::PreparedWrite(PreparedWrite&& other) noexcept
    : file_(std::move(other.file_)), temporary_(std::exchange(other.temporary_, {})) {}

FileManager::PreparedWrite::~PreparedWrite() {
  if (!temporary_.empty())
    ::unlink(temporary_.c_str());
}

std::optional<FileManager::PreparedWrite>
FileManager::PreparedWrite::prepare(const std::filesystem::path& file, const Data& data,
                                    Error* error) {
  if (file.empty() || !file.has_filename()) {
    fail(error, EISDIR, file);
    return std::nullopt;
  }
  const auto folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
  removeAbandonedTemporaryFiles(folder);
  // A hidden name beside the target: the same file system, so the rename is atomic. It names
  // the writing process, so that a file a killed process left behind can be told from one being
  // written. Built by appending: GCC 12's -Wrestrict misfires on chained string additions.
  std::string name = ".";
  name += file.filename().string();
  name += kTemporaryMarker;
  name += std::to_string(::getpid());
  name += ".XXXXXX";
  std::string temporary = (folder / name).string();
  FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!fd.valid()) {
    fail(error, errno, file);
    return std::nullopt;
  }
  PreparedWrite write(file, std::move(temporary));
  // mkstemp already creates the file with mode 0600; fchmod makes that independent of the libc.
  if (::fchmod(fd.get(), 0600) != 0 || !writeAll(fd.get(), data.bytes.data(), data.bytes.size()) ||
      ::fsync(fd.get()) != 0 || fd.close() != 0) {
    fail(error, errno, file);
    return std::nullopt; // `write` removes the temporary file
  }
  return write;
}

bool FileManager::PreparedWrite::commit(Error* error) {
  if (temporary_.empty())
    return fail(error, EINVAL, file_);
  if (::rename(temporary_.c_str(), file_.c_str()) != 0)
    return fail(error, errno, file_);
  temporary_.clear();
  return true;
}

void FileManager::PreparedWrite::syncFolder() const {
  ::platform::syncFolder(file_.has_parent_path() ? file_.parent_path()
                                                 : std::filesystem::path("."));
}

std::size_t FileManager::removeAbandonedTemporaryFiles(const std::filesystem::path& folder,
                                                       bool includingSubfolders) {
  FileDescriptor folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folderFd.valid())
    return 0;
  std::size_t removed = 0;
  std::vector<std::filesystem::path> subfolders;
  std::error_code failure;
  for (std::filesystem::directory_iterator it(folder, failure), end; !failure && it != end;
       it.increment(failure)) {
    if (includingSubfolders && it->is_directory(failure) && !it->is_symlink(failure))
      subfolders.push_back(it->path());
    else if (removeIfAbandoned(folderFd.get(), it->path().filename().c_str()))
      ++removed;
  }
  for (const auto& subfolder : subfolders)
    removed += removeAbandonedTemporaryFiles(subfolder, true);
  return removed;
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
  std::array<std::uint8_t, 65536> buffer{};
  for (;;) {
    const ssize_t count = ::read(fd.get(), buffer.data(), buffer.size());
    if (count < 0) {
      if (errno == EINTR)
        continue;
      fail(error, errno, file);
      return std::nullopt;
    }
    if (count == 0)
      break;
    data.bytes.insert(data.bytes.end(), buffer.begin(), buffer.begin() + count);
  }
  return data;
}

} // namespace platform
