#pragma once

#include "platform/foundation/FileDescriptor.h"
#include "platform/foundation/Value.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

/// The change log beside a defaults file, "<file>.journal", shared by every store of that file
/// in this process and in others. Every change is appended to it as one record with write(2),
/// through the page cache and without a flush to the device, so a change costs about its own
/// bytes and survives the process being killed (a power loss is what `synchronize()` and the
/// file's own atomic, flushed replacement guard against).
///
/// Every use of the journal (an append, a read, folding it into the defaults file and removing
/// it) happens under an exclusive lock (flock) on it: the journal's order is the order in which
/// the changes of all its writers were acknowledged, and a reader never sees a record half
/// written by a live writer. What a killed writer left half written is cut off by the next
/// writer. The journal is removed, under the lock, once the defaults file holds its changes; a
/// holder that then takes the lock finds the name gone or naming another file, and opens it anew.
///
/// Format: the 8 bytes "VDJRNL02", then records. A record is a header of 17 bytes, all numbers
/// little-endian: a CRC-32 (u32) of everything in the record after it, the kind (u8: 'r'
/// removed, 'd' data, 't' text, 'p' any other value as a binary property list), the key's length
/// (u32) and the value's length (u64); then the key's bytes, then the value's. A reader stops at
/// the first record that is incomplete or does not match its checksum: that record and all that
/// follows it are dropped, never what came before. A file that does not start with a known
/// header is dropped whole, and logged. Journals of the first format ("VDJRNL01", whose checksum
/// left the value out) are still read, and folded before anything is appended to them.
///
/// Not safe to use from several threads at once; `PreferencesFile` guards it.
class PreferencesJournal {
public:
  /// One change: the key's new value, or absent when the key was removed.
  struct Change {
    std::string key;
    std::optional<Value> value;
  };
  /// Takes each change read, oldest first.
  using Apply = std::function<void(Change&&)>;

  /// What `read` found.
  struct Summary {
    /// Whole, intact records applied.
    std::uint64_t changes = 0;
    /// The journal holds bytes that `fold`ing it would clean up: records, or damage.
    bool holdsBytes = false;
  };

  /// The journal of the defaults file `file`.
  explicit PreferencesJournal(const std::filesystem::path& file);
  PreferencesJournal(const PreferencesJournal&) = delete;
  PreferencesJournal& operator=(const PreferencesJournal&) = delete;

  const std::filesystem::path& path() const { return path_; }
  /// The journal's path beside the defaults file `file`.
  static std::filesystem::path pathFor(const std::filesystem::path& file);

  /// The changes in the journal at `path`, oldest first, up to its first incomplete or damaged
  /// record; none when there is no journal there. Takes the lock while reading; changes nothing.
  static std::vector<Change> changesIn(const std::filesystem::path& path);

  /// Takes the exclusive lock, waiting for other holders. With `create`, a missing journal is
  /// made (empty); without, false when there is none (nothing to lock, nothing to read). False
  /// also when the journal cannot be opened.
  bool lock(bool create);
  /// Gives the lock up; the journal stays open for the next use.
  void unlock();
  bool locked() const { return locked_; }

  /// Under the lock: gives every intact change, oldest first, to `apply`. Streams: one record's
  /// bytes are held at a time.
  Summary read(const Apply& apply);

  /// Under the lock: the journal is of an older format and must be folded before a change can be
  /// appended.
  bool needsFold();

  /// Under the lock: appends the change of `key` to `value` (nullptr: removed); `value` must be
  /// what a property list holds. A record a killed writer left incomplete, or a damaged one, is
  /// cut off first (with what follows it). True once the record is in the file.
  bool append(const std::string& key, const Value* value);

  /// Under the lock: the defaults file now holds every change of the journal; the journal is
  /// removed and closed (and the lock with it).
  void remove();

  /// The journal's intact records as of one moment, to be read without the lock: records are
  /// only ever appended after them, so their bytes stay as they are.
  struct Snapshot {
    std::unique_ptr<FileDescriptor> reader;
    /// The end of the records it holds.
    std::uint64_t end = 0;
    dev_t device = 0;
    ino_t inode = 0;
  };
  /// Under the lock: cuts off a damaged tail, and takes a snapshot. Absent when the journal
  /// cannot be read, or is of an older format (see `needsFold`).
  std::optional<Snapshot> snapshot();
  /// Gives the snapshot's changes, oldest first, to `apply`; needs no lock.
  static Summary readSnapshot(const Snapshot& snapshot, const Apply& apply);
  /// Under the lock: the journal is still the one of `snapshot` (no fold replaced it since).
  bool isSnapshotOf(const Snapshot& snapshot) const;
  /// Under the lock: the changes before `mark` are about to be in the defaults file, which
  /// `commit` puts in place. Removes the journal, or, when changes came after `mark`, puts a
  /// journal of only those in its place, after `commit`. False when `commit` was not called or
  /// failed.
  bool keepOnlyAfter(std::uint64_t mark, const std::function<bool()>& commit);

  /// The bytes of the journal known to be intact (its header and whole records), as of the last
  /// append or read.
  std::uint64_t size() const { return validatedEnd_; }

  /// Closes the journal (and gives up the lock); nothing on the disk changes.
  void close();

private:
  enum class Format { none, current, first, damaged };
  /// Checks the records appended since the last check and cuts off a damaged tail; starts an
  /// empty or headerless journal afresh. False for a journal of the first format.
  bool validate();
  Format format(std::uint64_t fileSize);
  /// The end of the intact records from `offset` on, reading no further than `end`.
  std::uint64_t scan(std::uint64_t offset, std::uint64_t end, bool coversValue, const Apply* apply,
                     std::uint64_t* changes);
  bool startAfresh();

  const std::filesystem::path path_;
  std::unique_ptr<FileDescriptor> fd_;
  bool locked_ = false;
  /// The bytes of the open journal checked to be its header and whole records; 0 when unknown.
  std::uint64_t validatedEnd_ = 0;
  /// The file's size while the lock is held: taken at `lock`, and kept as this writer changes it.
  std::uint64_t lockedSize_ = 0;
};

} // namespace platform
