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

PreferencesFile::PreferencesFile(std::filesystem::path path)
    : path_(std::move(path)), journal_(path_) {}

std::optional<PreferencesFile::Stamp> PreferencesFile::currentStamp() const {
  struct stat info {};
  if (::stat(path_.c_str(), &info) != 0)
    return std::nullopt;
  return Stamp{info.st_dev, info.st_ino, info.st_size, info.st_mtim};
}

PreferencesFile::Contents PreferencesFile::read(const std::filesystem::path& path) {
  Contents contents;
  // The stamp is taken first: a change that lands while reading then shows as a newer file at the
  // next check, never as one already seen.
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0)
    contents.stamp = Stamp{info.st_dev, info.st_ino, info.st_size, info.st_mtim};
  Error failure;
  auto bytes = FileManager::contentsOfFile(path, &failure);
  if (!bytes) {
    if (failure.code == ENOENT) {
      contents.stamp.reset();
    } else {
      warn(path,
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
  warn(path, "is not a property-list dictionary; it is ignored and kept aside at the next write");
  contents.unreadable = true;
  return contents;
}

Dictionary PreferencesFile::storedValues(const std::filesystem::path& path) {
  auto values = read(path).values;
  for (auto& change : PreferencesJournal::changesIn(PreferencesJournal::pathFor(path))) {
    if (change.value)
      values.set(Value{change.key}, std::move(*change.value));
    else
      values.remove(Value{change.key});
  }
  return values;
}

void PreferencesFile::adoptLocked(Contents contents) {
  values_ = std::move(contents.values);
  stamp_ = contents.stamp;
  unreadable_ = contents.unreadable;
  loaded_ = true;
}

void PreferencesFile::ensureLoadedLocked() {
  if (loaded_)
    return;
  adoptLocked(read());
  // Changes a killed process left in the journal: they count as made here, not yet written.
  auto changes = journal_.load();
  for (auto& change : changes) {
    if (change.value)
      values_.set(Value{change.key}, std::move(*change.value));
    else
      values_.remove(Value{change.key});
    pending_.insert(std::move(change.key));
  }
  if (!changes.empty())
    journalReplayed = true;
}

std::optional<Value> PreferencesFile::object(const std::string& key) {
  std::lock_guard lock(mutex_);
  ensureLoadedLocked();
  if (const auto* value = std::as_const(values_).find(std::string_view(key)))
    return *value;
  return std::nullopt;
}

bool PreferencesFile::set(const std::string& key, Value value) {
  // Only arrays and dictionaries can hold what a property list cannot; anything else is kept as
  // given, without a copy.
  auto stored = value.asArray() != nullptr || value.asDictionary() != nullptr
                    ? PropertyListSerialization::propertyListValue(value)
                    : std::move(value);
  std::lock_guard lock(mutex_);
  ensureLoadedLocked();
  const bool journaled = journal_.append(key, &stored);
  values_.set(Value{key}, std::move(stored));
  pending_.insert(key);
  return journaled;
}

bool PreferencesFile::remove(const std::string& key) {
  std::lock_guard lock(mutex_);
  ensureLoadedLocked();
  const bool journaled = journal_.append(key, nullptr);
  values_.remove(Value{key});
  pending_.insert(key);
  return journaled;
}

bool PreferencesFile::synchronize() {
  std::lock_guard writing(writeMutex_);
  {
    std::lock_guard lock(mutex_);
    const bool wasLoaded = loaded_;
    ensureLoadedLocked();
    if (pending_.empty()) {
      if (wasLoaded && currentStamp() != stamp_)
        adoptLocked(read());
      return true;
    }
  }
  return write();
}

bool PreferencesFile::flush() {
  std::lock_guard writing(writeMutex_);
  return write();
}

void PreferencesFile::forget() {
  std::lock_guard writing(writeMutex_);
  std::lock_guard lock(mutex_);
  loaded_ = false;
  values_ = Dictionary{};
  pending_.clear();
  stamp_.reset();
  unreadable_ = false;
  journal_.close();
}

bool PreferencesFile::write() {
  // Under the lock only a copy of the values is taken; encoding and writing run without it, so
  // changes and reads on other threads do not wait for the disk.
  Dictionary values;
  std::set<std::string> written;
  std::uint64_t mark = 0;
  bool unreadable = false;
  std::optional<Stamp> stamp;
  {
    std::lock_guard lock(mutex_);
    if (pending_.empty())
      return true;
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
    values = values_;
    written = std::exchange(pending_, {});
    mark = journal_.mark();
    unreadable = unreadable_;
    stamp = stamp_;
  }
  // On failure the changes stay pending (beside any made meanwhile), and in the journal.
  const auto fail = [&] {
    std::lock_guard lock(mutex_);
    pending_.merge(written);
    return false;
  };

  auto bytes = PropertyListSerialization::dataFromPropertyList(Value{std::move(values)});
  if (!bytes) {
    warn(path_, "could not be encoded");
    return fail();
  }

  const auto folder = path_.parent_path();
  Error failure;
  if (!FileManager::createPrivateFolder(folder, &failure)) {
    warn(folder, "cannot be used (" + failure.localizedDescription + ")");
    return fail();
  }

  // Keep a file that could not be read: it may still hold something worth recovering.
  if (unreadable && stamp) {
    auto aside = path_;
    aside += ".corrupt";
    // Kept private whatever mode it was given: it may hold anything the store held.
    if (::chmod(path_.c_str(), 0600) != 0)
      warn(path_, "cannot be made private (" + lastError() + ")");
    if (::rename(path_.c_str(), aside.c_str()) != 0) {
      warn(path_, "cannot be kept aside as " + aside.string() + " (" + lastError() +
                      "); nothing is written");
      return fail();
    }
    warn(path_, "was unreadable and is kept as " + aside.string());
    std::lock_guard lock(mutex_);
    unreadable_ = false;
    stamp_.reset();
  }

  if (!FileManager::writeAtomically(path_, *bytes, &failure)) {
    warn(path_, "cannot be written (" + failure.localizedDescription + ")");
    return fail();
  }
  const auto newStamp = currentStamp();
  std::lock_guard lock(mutex_);
  stamp_ = newStamp;
  unreadable_ = false;
  // The file now holds every change journaled before the copy was taken.
  journal_.discard(mark);
  return true;
}

} // namespace platform
