#pragma once

#include "platform/defaults/PreferencesJournal.h"
#include "platform/foundation/Value.h"

#include <atomic>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>

namespace platform {

/// One defaults file: its values in memory, loaded on first use, and the changes not yet written.
///
/// Writing merges: when another process replaced the file since it was last read or written, the
/// file is read again and only the keys changed here are laid over it. The file is replaced
/// atomically (temporary file in the same folder, flushed, renamed, folder flushed) with mode
/// 0600 in folders of mode 0700 (see `FileManager::createPrivateFolder`). A file that cannot be
/// read as a property-list dictionary counts as empty; it is left untouched until a change is
/// written, and then kept aside, with mode 0600, as "<file>.corrupt" before the new file takes
/// its place.
///
/// A change is kept in memory and appended to the file's journal (see `PreferencesJournal`), which
/// costs about the value's bytes and survives the process being killed; writing the file folds
/// the journal in. At load the journal's changes are laid over the file's values. The file is
/// encoded and written without holding the lock that changes and reads take: only a copy of the
/// values is made under it.
class PreferencesFile {
public:
  explicit PreferencesFile(std::filesystem::path path);
  PreferencesFile(const PreferencesFile&) = delete;
  PreferencesFile& operator=(const PreferencesFile&) = delete;

  const std::filesystem::path& path() const { return path_; }

  std::optional<Value> object(const std::string& key);
  /// Stores `value` reduced to what a property list holds (see
  /// `PropertyListSerialization::propertyListValue`). True when the change is in the journal;
  /// false when the journal could not take it, and only writing the file keeps it.
  bool set(const std::string& key, Value value);
  bool remove(const std::string& key);

  /// Writes pending changes, or re-reads the file when another process changed it. False when a
  /// write failed; the changes then stay pending.
  bool synchronize();
  /// Writes pending changes, if any. False when the write failed.
  bool flush();
  /// Drops the values in memory so the next use reads the file again. Pending changes are lost;
  /// call `flush` first.
  void forget();

  /// The values a new process would load now: the file's, with its journal's changes laid over
  /// them. Reads the disk only; changes nothing.
  static Dictionary storedValues(const std::filesystem::path& path);

  /// Set while a delayed write of this file is scheduled (owned by `PreferencesFlusher`).
  std::atomic<bool> flushScheduled{false};
  /// Set when loading laid changes from the journal over the file's values: the file is due to
  /// be written. Taken (and cleared) by the owner, which schedules the write.
  std::atomic<bool> journalReplayed{false};

private:
  /// What identifies one version of the file on disk.
  struct Stamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::timespec modified{};
    friend bool operator==(const Stamp& lhs, const Stamp& rhs) {
      return lhs.device == rhs.device && lhs.inode == rhs.inode && lhs.size == rhs.size &&
             lhs.modified.tv_sec == rhs.modified.tv_sec &&
             lhs.modified.tv_nsec == rhs.modified.tv_nsec;
    }
  };
  /// What reading the file gave.
  struct Contents {
    Dictionary values;
    std::optional<Stamp> stamp;
    bool unreadable = false;
  };

  static Contents read(const std::filesystem::path& path);
  Contents read() const { return read(path_); }
  std::optional<Stamp> currentStamp() const;
  void ensureLoadedLocked();
  void adoptLocked(Contents contents);
  /// Writes the values with the pending changes; the caller holds `writeMutex_` and not `mutex_`.
  bool write();

  const std::filesystem::path path_;
  /// Held for a whole write of the file (and by what re-reads or forgets it): one at a time.
  /// Taken before `mutex_`, never while holding it.
  std::mutex writeMutex_;
  /// Guards the values, the pending keys, the stamp and the journal.
  std::mutex mutex_;
  bool loaded_ = false;
  Dictionary values_;
  /// Keys set or removed since the last successful write.
  std::set<std::string> pending_;
  /// The file as last read or written; absent when there was none.
  std::optional<Stamp> stamp_;
  /// The file on disk could not be read as a dictionary.
  bool unreadable_ = false;
  PreferencesJournal journal_;
};

} // namespace platform
