#include "platform/defaults/PreferencesFile.h"

#include "platform/bundle/PropertyListSerialization.h"
#include "platform/files/FileManager.h"
#include "platform/log/SystemLog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <utility>

namespace platform {
namespace {

void warn(const std::filesystem::path& file, const std::string& what) {
  plainLog("UserDefaults: " + file.string() + ": " + what);
}

std::string lastError() {
  return std::strerror(errno);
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
  // The stamp is taken first: a change that lands while reading then shows as a newer file at the
  // next check, never as one already seen.
  contents.stamp = currentStamp();
  Error failure;
  auto bytes = FileManager::contentsOfFile(path_, &failure);
  if (!bytes) {
    if (failure.code == ENOENT) {
      contents.stamp.reset();
    } else {
      warn(path_,
           "cannot be read (" + failure.localizedDescription + "); its values are unavailable");
      contents.unreadable = true;
    }
    return contents;
  }
  std::string error;
  auto root = bytes->bytes.empty()
                  ? std::nullopt
                  : PropertyListSerialization::propertyListFromData(*bytes, &error);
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

void PreferencesFile::set(const std::string& key, const Value& value) {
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
  Error failure;
  if (!FileManager::createPrivateFolder(folder, &failure)) {
    warn(folder, "cannot be used (" + failure.localizedDescription + ")");
    return false;
  }

  // Keep a file that could not be read: it may still hold something worth recovering.
  if (unreadable_ && stamp_) {
    auto aside = path_;
    aside += ".corrupt";
    // Kept private whatever mode it was given: it may hold anything the store held.
    if (::chmod(path_.c_str(), 0600) != 0)
      warn(path_, "cannot be made private (" + lastError() + ")");
    if (::rename(path_.c_str(), aside.c_str()) != 0) {
      warn(path_, "cannot be kept aside as " + aside.string() + " (" + lastError() +
                      "); nothing is written");
      return false;
    }
    warn(path_, "was unreadable and is kept as " + aside.string());
    unreadable_ = false;
    stamp_.reset();
  }

  if (!FileManager::writeAtomically(path_, *bytes, &failure)) {
    warn(path_, "cannot be written (" + failure.localizedDescription + ")");
    return false;
  }
  stamp_ = currentStamp();
  pending_.clear();
  return true;
}

} // namespace platform
