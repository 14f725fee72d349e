#pragma once

#include "platform/defaults/PreferencesJournal.h"
#include "platform/foundation/Value.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>

namespace platform {

/// One defaults file as one store sees it: its values in memory, loaded on first use.
///
/// Every store of the file, in this process or another, appends its changes to the file's one
/// journal (see `PreferencesJournal`), under the journal's lock; a change costs about the
/// value's bytes and survives the process being killed. The journal's order is the order of the
/// acknowledged changes of all writers, so per key the last writer wins, and no store ever
/// writes back a key it did not change.
///
/// Folding writes the file: the file is read from the disk, every change of the journal laid over
/// it in order (with any change of this store the journal could not take), the result written
/// and the journal removed, or cut to what was appended meanwhile. The delayed writer
/// (`PreferencesFlusher`) and `flushAll` at exit fold with the journal's lock held only to take
/// a snapshot of it and to commit, so changes go on while the file is encoded and flushed;
/// `synchronize()` folds with the lock held throughout and then reads the values again. A
/// journal left by a killed writer is folded by whichever store comes next; laying a journal
/// over a file that already holds it changes nothing, so a fold cut short anywhere loses
/// nothing.
///
/// The journal is kept small: once it holds more than `journalBound` (twice the file's size and
/// 8 MiB more) a fold is due at once, off the caller's thread; a change that takes it past
/// `journalLimit` (four times that) folds on its own thread. A load after a kill then reads at
/// most that much journal, and holds one record at a time beside the values.
///
/// A store's values are the file and the journal as it loaded them, with its own changes laid
/// over them; `synchronize()` folds and reads them again. The file is replaced atomically
/// (temporary file in the same folder, flushed, renamed, folder flushed) with mode 0600 in
/// folders of mode 0700 (see `FileManager::createPrivateFolder`). A file that cannot be read as
/// a property-list dictionary counts as empty; it is left untouched until a change is written,
/// and then kept aside, with mode 0600, as "<file>.corrupt" before the new file takes its place.
/// Reads never wait for the disk: they take only the lock of the values in memory.
class PreferencesFile {
public:
  explicit PreferencesFile(std::filesystem::path path);
  PreferencesFile(const PreferencesFile&) = delete;
  PreferencesFile& operator=(const PreferencesFile&) = delete;

  const std::filesystem::path& path() const { return path_; }

  /// The journal's size past which a fold is due at once (on the flusher's thread), for a file
  /// of `fileSize` bytes: twice the file and 8 MiB more.
  static std::uint64_t journalBound(std::uint64_t fileSize) {
    return 2 * fileSize + (std::uint64_t{8} << 20);
  }
  /// The journal's size that no change leaves it above: the change that takes it past folds on
  /// its own thread (after waiting for a fold under way) before it returns.
  static std::uint64_t journalLimit(std::uint64_t fileSize) { return 4 * journalBound(fileSize); }

  std::optional<Value> object(const std::string& key);
  /// Stores `value` reduced to what a property list holds (see
  /// `PropertyListSerialization::propertyListValue`). True when the change is in the journal;
  /// false when the journal could not take it, and only folding keeps it.
  bool set(const std::string& key, Value value);
  bool remove(const std::string& key);

  /// Folds the journal and this store's changes into the file, and reads the values again (what
  /// other stores and processes changed included). False when the write failed; the changes
  /// then stay where they were.
  bool synchronize();
  /// Folds when this store changed something, or loaded changes from the journal, since its
  /// last fold. False when the write failed.
  bool flush();
  /// Drops the values in memory so the next use reads the file again. Changes the journal did
  /// not take are lost; call `flush` first.
  void forget();

  /// True when the journal has passed `journalBound`: the owner folds soon, off the caller's
  /// thread.
  bool foldDue() const { return foldDue_.load(std::memory_order_relaxed); }

  /// The values a new process would load now: the file's, with its journal's changes laid over
  /// them. Reads the disk only; changes nothing.
  static Dictionary storedValues(const std::filesystem::path& path);

  /// Set while a delayed write of this file is scheduled (owned by `PreferencesFlusher`).
  std::atomic<bool> flushScheduled{false};
  /// Set when loading laid changes from the journal over the file's values: the file is due to
  /// be written. Taken (and cleared) by the owner, which schedules the write.
  std::atomic<bool> journalReplayed{false};

  /// What identifies one version of the file on disk.
  struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
  };

private:
  enum class Fold { done, failed, raced };
  /// A fold that holds the locks only to look and to commit: the journal is read, and the file
  /// encoded, written and flushed, while changes go on. `raced` when another fold came between.
  Fold foldAside();
  /// What reading the file gave.
  struct Contents {
    Dictionary values;
    bool exists = false;
    bool unreadable = false;
    std::uint64_t size = 0;
  };

  static Contents read(const std::filesystem::path& path);
  /// The file with the journal laid over it; the caller holds the journal's lock, if any.
  static PreferencesJournal::Summary layJournalOver(Dictionary& values,
                                                    PreferencesJournal& journal);
  /// The caller holds `diskMutex_`.
  void ensureLoadedLocked();
  bool foldLocked();
  bool change(const std::string& key, std::optional<Value> value);

  const std::filesystem::path path_;
  /// Held for a whole fold: one at a time in this object. Taken before `diskMutex_`.
  std::mutex foldMutex_;
  /// Held for every use of the disk (loading, appending, folding): one at a time in this
  /// object, and taken before `mutex_`.
  std::mutex diskMutex_;
  /// Guards the values in memory and `loaded_`.
  std::mutex mutex_;
  bool loaded_ = false;
  Dictionary values_;
  // Guarded by `diskMutex_`:
  /// Changes the journal could not take, to be laid over the journal's at the next fold.
  std::map<std::string, std::optional<Value>> unjournaled_;
  /// Counts the changes of `unjournaled_`: a fold clears only what it wrote.
  std::uint64_t unjournaledVersion_ = 0;
  /// This store changed something, or loaded changes from the journal, since its last fold.
  bool dirty_ = false;
  /// The file's size as last read or written.
  std::uint64_t fileSize_ = 0;
  PreferencesJournal journal_;
  std::atomic<bool> foldDue_{false};
};

} // namespace platform
