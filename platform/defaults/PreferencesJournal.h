#pragma once

#include "platform/foundation/FileDescriptor.h"
#include "platform/foundation/Value.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

/// The change log beside a defaults file, "<file>.journal": every change to the file's values is
/// appended to it as one record with write(2), through the page cache and without a flush to the
/// device, so a change costs about its own bytes and survives the process being killed (a power
/// loss is what `synchronize()` and the file's own atomic, flushed replacement guard against).
/// The defaults file folds the changes in when it is written, and the journal is then removed.
///
/// One process appends to a journal at a time: it holds an exclusive lock (flock) on the journal
/// while it has it open. Another process reads the journal but does not append to it; its changes
/// go to the defaults file at once.
///
/// Format: the 8 bytes "VDJRNL01", then records. A record is a header of 17 bytes, all numbers
/// little-endian: a CRC-32 (u32) of the rest of the header and the key, the kind (u8: 'r' removed,
/// 'd' data, 't' text, 'p' any other value as a binary property list), the key's length (u32) and
/// the value's length (u64); then the key's bytes, then the value's. A reader stops at the first
/// record that is incomplete or whose header does not match its checksum: a record the process
/// was killed in the middle of writing is dropped, and the rest of the file with it.
///
/// Not safe to use from several threads at once; `PreferencesFile` guards it.
class PreferencesJournal {
public:
  /// One change: the key's new value, or absent when the key was removed.
  struct Change {
    std::string key;
    std::optional<Value> value;
  };

  /// The journal of the defaults file `file`.
  explicit PreferencesJournal(const std::filesystem::path& file);
  PreferencesJournal(const PreferencesJournal&) = delete;
  PreferencesJournal& operator=(const PreferencesJournal&) = delete;

  const std::filesystem::path& path() const { return path_; }
  /// The journal's path beside the defaults file `file`.
  static std::filesystem::path pathFor(const std::filesystem::path& file);

  /// The changes in the journal at `path`, oldest first, up to its first incomplete or damaged
  /// record; none when there is no journal there. Changes nothing on the disk.
  static std::vector<Change> changesIn(const std::filesystem::path& path);

  /// Reads the journal left on the disk, if any, and takes it over when no other process holds
  /// it: an incomplete last record is cut off, and later changes are appended after what it
  /// holds. Returns its changes, oldest first.
  std::vector<Change> load();

  /// Appends the change of `key` to `value` (nullptr: removed); `value` must be what a property
  /// list holds. True once the record is in the file. False when the journal cannot take it
  /// (another process holds it, or the file could not be made or written): the change is then
  /// not durable until the defaults file is written.
  bool append(const std::string& key, const Value* value);

  /// Where the next record goes: the changes before this mark are the ones a write of the
  /// defaults file that starts now takes in.
  std::uint64_t mark() const { return size_; }

  /// The defaults file was written with every change recorded before `mark`: removes the journal,
  /// or, when records came after `mark`, replaces it with one that holds only those.
  void discard(std::uint64_t mark);

  /// Closes the journal, and gives up the lock; nothing on the disk changes.
  void close();

private:
  bool open();
  bool takeOver(int fd);

  const std::filesystem::path path_;
  std::unique_ptr<FileDescriptor> fd_;
  /// The bytes of whole records in the open journal (its header included).
  std::uint64_t size_ = 0;
  /// A write failed part way: nothing more is appended until the journal is discarded.
  bool broken_ = false;
};

} // namespace platform
