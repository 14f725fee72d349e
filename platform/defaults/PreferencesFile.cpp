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

void apply(Dictionary& values, const std::string& key, std::optional<Value> value) {
  if (value)
    values.set(Value{key}, std::move(*value));
  else
    values.remove(Value{key});
}

} // namespace

PreferencesFile::PreferencesFile(std::filesystem::path path)
    : path_(std::move(path)), journal_(path_) {}

PreferencesFile::Contents PreferencesFile::read(const std::filesystem::path& path) {
  Contents contents;
  Error failure;
  auto bytes = FileManager::contentsOfFile(path, &failure);
  if (!bytes) {
    if (failure.code != ENOENT) {
      warn(path,
           "cannot be read (" + failure.localizedDescription + "); its values are unavailable");
      contents.exists = true;
      contents.unreadable = true;
    }
    return contents;
  }
  contents.exists = true;
  contents.size = bytes->bytes.size();
  std::string error;
  auto root = bytes->bytes.empty()
                  ? std::nullopt
                  : PropertyListSerialization::propertyListFromData(*bytes, &error);
  bytes.reset();
  if (auto* dictionary = root ? root->asDictionary() : nullptr) {
    contents.values = std::move(*dictionary);
    return contents;
  }
  warn(path, "is not a property-list dictionary; it is ignored and kept aside at the next write");
  contents.unreadable = true;
  return contents;
}

PreferencesJournal::Summary PreferencesFile::layJournalOver(Dictionary& values,
                                                            PreferencesJournal& journal) {
  // Each record is applied as it is read: memory holds the values and one record.
  return journal.read([&values](PreferencesJournal::Change&& change) {
    apply(values, change.key, std::move(change.value));
  });
}

Dictionary PreferencesFile::storedValues(const std::filesystem::path& path) {
  PreferencesJournal journal(path);
  // Under the journal's lock, a fold cannot come between reading the file and the journal.
  const bool locked = journal.lock(false);
  auto values = read(path).values;
  if (locked)
    layJournalOver(values, journal);
  journal.close();
  return values;
}

void PreferencesFile::ensureLoadedLocked() {
  {
    std::lock_guard lock(mutex_);
    if (loaded_)
      return;
  }
  const bool locked = journal_.lock(false);
  auto contents = read(path_);
  std::uint64_t replayed = 0;
  if (locked) {
    replayed = layJournalOver(contents.values, journal_).changes;
    journal_.unlock();
  }
  fileSize_ = contents.size;
  {
    std::lock_guard lock(mutex_);
    values_ = std::move(contents.values);
    loaded_ = true;
  }
  // Changes another store made, maybe one whose process was killed: due to be folded in.
  if (replayed > 0) {
    dirty_ = true;
    journalReplayed = true;
  }
}

std::optional<Value> PreferencesFile::object(const std::string& key) {
  {
    std::lock_guard lock(mutex_);
    if (loaded_) {
      if (const auto* value = std::as_const(values_).find(std::string_view(key)))
        return *value;
      return std::nullopt;
    }
  }
  {
    std::lock_guard disk(diskMutex_);
    ensureLoadedLocked();
  }
  std::lock_guard lock(mutex_);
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
  return change(key, std::move(stored));
}

bool PreferencesFile::remove(const std::string& key) {
  return change(key, std::nullopt);
}

bool PreferencesFile::change(const std::string& key, std::optional<Value> value) {
  std::lock_guard disk(diskMutex_);
  ensureLoadedLocked();
  bool journaled = false;
  if (journal_.lock(true)) {
    // A journal of the first format is folded before anything follows it.
    if (journal_.needsFold() && foldLocked())
      journal_.lock(true);
    journaled = journal_.append(key, value ? &*value : nullptr);
    journal_.unlock();
  }
  if (journaled)
    unjournaled_.erase(key);
  else
    unjournaled_.insert_or_assign(key, value);
  dirty_ = true;
  {
    std::lock_guard lock(mutex_);
    apply(values_, key, std::move(value));
  }
  const auto bound = journalBound(fileSize_);
  if (journal_.size() > 2 * bound)
    foldLocked(); // writes outpace the delayed fold: this change waits for one
  else if (journal_.size() > bound)
    foldDue_.store(true, std::memory_order_relaxed);
  return journaled;
}

bool PreferencesFile::synchronize() {
  std::lock_guard disk(diskMutex_);
  ensureLoadedLocked();
  return foldLocked();
}

bool PreferencesFile::flush() {
  std::lock_guard disk(diskMutex_);
  if (!dirty_)
    return true;
  return foldLocked();
}

void PreferencesFile::forget() {
  std::lock_guard disk(diskMutex_);
  std::lock_guard lock(mutex_);
  loaded_ = false;
  values_ = Dictionary{};
  unjournaled_.clear();
  dirty_ = false;
  foldDue_ = false;
  journal_.close();
}

bool PreferencesFile::foldLocked() {
  // Under the journal's lock no store appends, and none folds: the file read here and the
  // journal laid over it are the latest, and the journal is removed only once the file holds it.
  const bool locked = journal_.lock(false);
  auto contents = read(path_);
  PreferencesJournal::Summary journaled;
  if (locked)
    journaled = layJournalOver(contents.values, journal_);
  for (const auto& [key, value] : unjournaled_)
    apply(contents.values, key, value);

  const auto finish = [&] {
    fileSize_ = contents.size;
    dirty_ = false;
    foldDue_ = false;
    std::lock_guard lock(mutex_);
    values_ = std::move(contents.values);
    loaded_ = true;
  };

  if (journaled.changes == 0 && unjournaled_.empty()) {
    // Nothing to write; a journal of damage only is let go.
    if (journaled.holdsBytes)
      journal_.remove();
    else
      journal_.unlock();
    finish();
    return true;
  }

  const auto fail = [&] {
    // The journal keeps its changes; this store's values stay as they were.
    journal_.unlock();
    return false;
  };

  // Encoded from a value that borrows the dictionary, which then goes back: no copy of it.
  Value root{std::move(contents.values)};
  auto bytes = PropertyListSerialization::dataFromPropertyList(root);
  contents.values = std::move(*root.asDictionary());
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
  if (contents.unreadable && contents.exists) {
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
  }

  if (!FileManager::writeAtomically(path_, *bytes, &failure)) {
    warn(path_, "cannot be written (" + failure.localizedDescription + ")");
    return fail();
  }
  contents.size = bytes->bytes.size();
  // The file holds every change of the journal and this store's own.
  if (locked)
    journal_.remove();
  unjournaled_.clear();
  finish();
  return true;
}

} // namespace platform
