#include "defaults/PreferencesFile.h"

#include "bundle/PropertyListSerialization.h"
#include "foundation/Sandbox.h"
#include "log/SystemLog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {
namespace {

/// Closes a file descriptor when it goes out of scope.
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
  /// Closes now and reports whether the close succeeded (a late write error shows here).
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

private:
  int fd_;
};

void warn(const std::filesystem::path& file, const std::string& what) {
  plainLog("UserDefaults: " + file.string() + ": " + what);
}

std::string lastError() {
  return std::strerror(errno);
}

bool readAll(int fd, std::vector<std::uint8_t>& bytes) {
  std::uint8_t buffer[65536];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count == 0)
      return true;
    if (count < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    bytes.insert(bytes.end(), buffer, buffer + count);
  }
}

bool writeAll(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t count = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (count < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    written += static_cast<std::size_t>(count);
  }
  return true;
}

/// Flushes the folder's entry list so a rename inside it survives a crash.
void syncFolder(const std::filesystem::path& folder) {
  FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0)
    ::fsync(fd.get());
}

} // namespace

PreferencesFile::PreferencesFile(std::filesystem::path path) : path_(std::move(path)) {}

std::optional<PreferencesFile::Stamp> PreferencesFile::currentStamp() const {
  struct stat info {};
  if (::stat(path_.c_str(), &info) != 0)
    return std::nullopt;
  return Stamp{info.st_dev, info.st_ino, info.st_size, info.st_mtim};
}

PreferencesFile::Contents PreferencesFile::read() const {
  Contents contents;
  FileDescriptor fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno != ENOENT) {
      warn(path_, "cannot be read (" + lastError() + "); its values are unavailable");
      contents.unreadable = true;
      contents.stamp = currentStamp();
    }
    return contents;
  }
  struct stat info {};
  Data bytes;
  if (::fstat(fd.get(), &info) != 0 || !readAll(fd.get(), bytes.bytes)) {
    warn(path_, "cannot be read (" + lastError() + "); its values are unavailable");
    contents.unreadable = true;
    contents.stamp = currentStamp();
    return contents;
  }
  contents.stamp = Stamp{info.st_dev, info.st_ino, info.st_size, info.st_mtim};
  std::string error;
  auto root = bytes.bytes.empty() ? std::nullopt
                                  : PropertyListSerialization::propertyListFromData(bytes, &error);
  if (auto* dictionary = root ? root->asDictionary() : nullptr) {
    contents.values = std::move(*dictionary);
    return contents;
  }
  warn(path_, "is not a property-list dictionary; it is ignored and kept aside at the next write");
  contents.unreadable = true;
  return contents;
}

void PreferencesFile::adoptLocked(Contents contents) {
  values_ = std::move(contents.values);
  stamp_ = contents.stamp;
  unreadable_ = contents.unreadable;
  loaded_ = true;
}

void PreferencesFile::ensureLoadedLocked() {
  if (!loaded_)
    adoptLocked(read());
}

std::optional<Value> PreferencesFile::object(const std::string& key) {
  std::lock_guard lock(mutex_);
  ensureLoadedLocked();
  if (const auto* value = std::as_const(values_).find(std::string_view(key)))
    return *value;
  return std::nullopt;
}

void PreferencesFile::set(const std::string& key, Value value) {
  auto stored = PropertyListSerialization::propertyListValue(value);
  std::lock_guard lock(mutex_);
  ensureLoadedLocked();
  values_.set(Value{key}, std::move(stored));
  pending_.insert(key);
}

void PreferencesFile::remove(const std::string& key) {
  std::lock_guard lock(mutex_);
  ensureLoadedLocked();
  values_.remove(Value{key});
  pending_.insert(key);
}

bool PreferencesFile::synchronize() {
  std::lock_guard lock(mutex_);
  if (!loaded_) {
    adoptLocked(read());
    return true;
  }
  if (!pending_.empty())
    return writeLocked();
  if (currentStamp() != stamp_)
    adoptLocked(read());
  return true;
}

bool PreferencesFile::flush() {
  std::lock_guard lock(mutex_);
  if (pending_.empty())
    return true;
  return writeLocked();
}

void PreferencesFile::forget() {
  std::lock_guard lock(mutex_);
  loaded_ = false;
  values_ = Dictionary{};
  pending_.clear();
  stamp_.reset();
  unreadable_ = false;
}

bool PreferencesFile::writeLocked() {
  // Lay the changes made here over what another process wrote since the last read or write.
  if (currentStamp() != stamp_) {
    auto disk = read();
    for (const auto& key : pending_) {
      if (const auto* value = std::as_const(values_).find(std::string_view(key)))
        disk.values.set(Value{key}, *value);
      else
        disk.values.remove(Value{key});
    }
    adoptLocked(std::move(disk));
  }

  Value root{std::move(values_)};
  auto bytes = PropertyListSerialization::dataFromPropertyList(root);
  values_ = std::move(*root.asDictionary());
  if (!bytes) {
    warn(path_, "could not be encoded");
    return false;
  }

  const auto folder = path_.parent_path();
  if (!Sandbox::createPrivateFolder(folder)) {
    warn(folder, "cannot be created (" + lastError() + ")");
    return false;
  }

  // Keep a file that could not be read: it may still hold something worth recovering.
  if (unreadable_ && stamp_) {
    auto aside = path_;
    aside += ".corrupt";
    if (::rename(path_.c_str(), aside.c_str()) != 0) {
      warn(path_, "cannot be kept aside as " + aside.string() + " (" + lastError() +
                      "); nothing is written");
      return false;
    }
    warn(path_, "was unreadable and is kept as " + aside.string());
    unreadable_ = false;
    stamp_.reset();
  }

  std::string temporary = (folder / ("." + path_.filename().string() + ".XXXXXX")).string();
  FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (fd.get() < 0) {
    warn(path_, "cannot create a temporary file (" + lastError() + ")");
    return false;
  }
  struct stat info {};
  const bool written = ::fchmod(fd.get(), 0600) == 0 && writeAll(fd.get(), bytes->bytes) &&
                       ::fsync(fd.get()) == 0 && ::fstat(fd.get(), &info) == 0 && fd.close();
  if (!written || ::rename(temporary.c_str(), path_.c_str()) != 0) {
    warn(path_, "cannot be written (" + lastError() + ")");
    ::unlink(temporary.c_str());
    return false;
  }
  syncFolder(folder);
  stamp_ = Stamp{info.st_dev, info.st_ino, info.st_size, info.st_mtim};
  pending_.clear();
  return true;
}

} // namespace platform
