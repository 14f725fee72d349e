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

std::optional<PreferencesFile::FileStamp> stampOf(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0)
    return std::nullopt;
  return PreferencesFile::FileStamp{info.st_dev, info.st_ino, info.st_size, info.st_mtim.tv_sec,
                                    info.st_mtim.tv_nsec};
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
  const auto apply = [&values](PreferencesJournal::Change&& change) {
    ::platform::apply(values, change.key, std::move(change.value));
  };
  // Checked (a damaged tail cut off, as the next writer would) and then only each key's last
  // change read: a key changed at every tap costs one value, not one per change. A journal of
  // the first format is read whole, streaming.
  if (auto snapshot = journal.needsFold() ? std::nullopt : journal.snapshot()) {
    auto summary = PreferencesJournal::readSnapshot(*snapshot, apply);
    summary.holdsBytes = true;
    return summary;
  }
  return journal.read(apply);
}

Dictionary PreferencesFile::storedValues(const std::filesystem::path& path) {
  PreferencesJournal journal(path);
  // Under the journal's lock, a fold cannot come between reading the file and the journal.
  const bool locked = journal.lock(false);
  auto values = read(path).values;
  if (locked) // read only: nothing on the disk changes
    journal.read([&values](PreferencesJournal::Change&& change) {
      apply(values, change.key, std::move(change.value));
    });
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
  bool foldNow = false;
  bool journaled = false;
  {
    std::lock_guard disk(diskMutex_);
    ensureLoadedLocked();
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
    ++unjournaledVersion_;
    dirty_ = true;
    {
      std::lock_guard lock(mutex_);
      apply(values_, key, std::move(value));
    }
    const auto bound = journalBound(fileSize_);
    // Writes outpace the fold on the flusher's thread: this change waits for one.
    foldNow = journal_.size() > journalLimit(fileSize_);
    if (journal_.size() > bound)
      foldDue_.store(true, std::memory_order_relaxed);
  }
  if (foldNow) {
    std::lock_guard folding(foldMutex_);
    std::lock_guard disk(diskMutex_);
    // A fold on the flusher's thread may have brought the journal down meanwhile.
    if (journal_.size() > journalLimit(fileSize_))
      foldLocked();
  }
  return journaled;
}

bool PreferencesFile::synchronize() {
  std::lock_guard folding(foldMutex_);
  std::lock_guard disk(diskMutex_);
  ensureLoadedLocked();
  return foldLocked();
}

bool PreferencesFile::flush() {
  std::lock_guard folding(foldMutex_);
  // Another store's fold between the two locked steps makes this one's stale; it is done again,
  // and at last with the journal locked throughout.
  for (int attempt = 0; attempt < 2; ++attempt) {
    switch (foldAside()) {
    case Fold::done:
      return true;
    case Fold::failed:
      return false;
    case Fold::raced:
      break;
    }
  }
  std::lock_guard disk(diskMutex_);
  return foldLocked();
}

PreferencesFile::Fold PreferencesFile::foldAside() {
  // 1. Under the locks: what the journal holds now, and which file it is to be laid over.
  std::optional<PreferencesJournal::Snapshot> snapshot;
  std::optional<FileStamp> stamp;
  std::map<std::string, std::optional<Value>> unjournaled;
  std::uint64_t version = 0;
  {
    std::lock_guard disk(diskMutex_);
    if (!dirty_)
      return Fold::done;
    if (journal_.lock(false)) {
      snapshot = journal_.needsFold() ? std::nullopt : journal_.snapshot();
      if (!snapshot) {
        journal_.unlock();
        return Fold::raced; // folded with the lock held throughout
      }
    }
    stamp = stampOf(path_);
    unjournaled = unjournaled_;
    version = unjournaledVersion_;
    dirty_ = false;
    journal_.unlock();
  }
  const auto again = [this](Fold outcome) {
    std::lock_guard disk(diskMutex_);
    dirty_ = true;
    return outcome;
  };

  // 2. Without them: the file from the disk with the journal's changes and this store's laid
  // over it, encoded, written and flushed beside the file. Changes go on meanwhile.
  auto contents = read(path_);
  std::uint64_t changes = 0;
  if (snapshot)
    changes = PreferencesJournal::readSnapshot(*snapshot, [&contents](
                                                              PreferencesJournal::Change&& change) {
                apply(contents.values, change.key, std::move(change.value));
              }).changes;
  if (changes == 0 && unjournaled.empty())
    return Fold::done; // another store folded them already
  if (contents.unreadable)
    return again(Fold::raced); // kept aside by the fold that holds the lock throughout
  for (auto& [key, value] : unjournaled)
    apply(contents.values, key, std::move(value));
  auto bytes = PropertyListSerialization::dataFromPropertyList(Value{std::move(contents.values)});
  if (!bytes) {
    warn(path_, "could not be encoded");
    return again(Fold::failed);
  }
  Error failure;
  if (!FileManager::createPrivateFolder(path_.parent_path(), &failure)) {
    warn(path_.parent_path(), "cannot be used (" + failure.localizedDescription + ")");
    return again(Fold::failed);
  }
  auto prepared = FileManager::PreparedWrite::prepare(path_, *bytes, &failure);
  if (!prepared) {
    warn(path_, "cannot be written (" + failure.localizedDescription + ")");
    return again(Fold::failed);
  }

  // 3. Under the locks again: unless another fold came between, the file takes its place and
  // the journal keeps only what was appended since the snapshot.
  {
    std::lock_guard disk(diskMutex_);
    const bool locked = journal_.lock(false);
    const auto release = [&](Fold outcome) {
      journal_.unlock();
      dirty_ = true;
      return outcome;
    };
    if ((snapshot && !(locked && journal_.isSnapshotOf(*snapshot))) || stampOf(path_) != stamp)
      return release(Fold::raced);
    const auto commit = [&] {
      if (prepared->commit(&failure))
        return true;
      warn(path_, "cannot be written (" + failure.localizedDescription + ")");
      return false;
    };
    const bool committed = snapshot ? journal_.keepOnlyAfter(snapshot->end, commit) : commit();
    if (!committed)
      return release(Fold::failed);
    journal_.unlock();
    if (unjournaledVersion_ == version)
      unjournaled_.clear();
    fileSize_ = bytes->bytes.size();
    foldDue_.store(journal_.size() > journalBound(fileSize_), std::memory_order_relaxed);
  }
  prepared->syncFolder();
  return Fold::done;
}

void PreferencesFile::forget() {
  std::lock_guard folding(foldMutex_);
  std::lock_guard disk(diskMutex_);
  std::lock_guard lock(mutex_);
  loaded_ = false;
  values_ = Dictionary{};
  unjournaled_.clear();
  ++unjournaledVersion_;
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
  if (locked) {
    journaled = layJournalOver(contents.values, journal_);
    journaled.holdsBytes = true; // nothing in it that the file will not hold: it goes
  }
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
