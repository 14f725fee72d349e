#include "platform/defaults/PreferencesJournal.h"

#include "platform/bundle/PropertyListSerialization.h"
#include "platform/files/FileManager.h"
#include "platform/log/SystemLog.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <span>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <unordered_map>
#include <zlib.h>

namespace platform {
namespace {

constexpr std::string_view kMagic = "VDJRNL02";
/// The first format: its records' checksums cover the header and the key, not the value.
constexpr std::string_view kFirstMagic = "VDJRNL01";
constexpr std::size_t kHeaderSize = 4 + 1 + 4 + 8;
/// A record's header and its key are written from one buffer; keys are short.
constexpr std::size_t kMaxKeyLength = 1U << 20;
/// What a reader asks of the disk at a time; a larger record is read in one piece.
constexpr std::size_t kReadChunk = std::size_t{64} * 1024;

enum Kind : std::uint8_t {
  kRemoved = 'r',
  kData = 'd',
  kText = 't',
  kPropertyList = 'p',
};

void warn(const std::filesystem::path& file, const std::string& what) {
  plainLog("UserDefaults: " + file.string() + ": " + what);
}

template <class T> void putLittleEndian(std::uint8_t* out, T number) {
  for (std::size_t i = 0; i < sizeof(T); ++i)
    out[i] = static_cast<std::uint8_t>(number >> (8 * i));
}

template <class T> T getLittleEndian(const std::uint8_t* in) {
  T number = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i)
    number |= static_cast<T>(in[i]) << (8 * i);
  return number;
}

/// CRC-32 (the one of zlib and Ethernet), continued from `crc`.
std::uint32_t checksum(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
  // zlib takes lengths as uInt: feed large spans in pieces.
  while (!bytes.empty()) {
    const auto piece = std::min<std::size_t>(bytes.size(), 1U << 30);
    crc = static_cast<std::uint32_t>(::crc32(crc, bytes.data(), static_cast<uInt>(piece)));
    bytes = bytes.subspan(piece);
  }
  return crc;
}

std::optional<Value> decodeValue(std::uint8_t kind, std::span<const std::uint8_t> bytes) {
  switch (kind) {
  case kData:
    return Value{Data{std::vector<std::uint8_t>(bytes.begin(), bytes.end())}};
  case kText:
    return Value{std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size())};
  case kPropertyList:
    return PropertyListSerialization::propertyListFromData(
        Data{std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
  default:
    return std::nullopt;
  }
}

/// Up to `length` bytes of `fd` from `offset` into `out`; the count read (fewer when the file
/// ends first or a read fails).
std::size_t readAt(int fd, std::uint64_t offset, std::uint8_t* out, std::size_t length) {
  std::size_t done = 0;
  while (done < length) {
    const auto got = ::pread(fd, out + done, length - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

/// A window on a file read forward: what a record needs is read once, in chunks, and the bytes
/// of records already passed are let go.
class ForwardReader {
public:
  explicit ForwardReader(int fd) : fd_(fd) {}

  /// The `length` bytes at `offset` (which never goes back before an earlier request's); empty
  /// when the file does not hold them all.
  std::span<const std::uint8_t> at(std::uint64_t offset, std::size_t length) {
    if (offset < start_ || offset + length > start_ + buffer_.size()) {
      const auto want = std::max(length, kReadChunk);
      if (buffer_.capacity() > 4 * std::max(want, kReadChunk))
        buffer_ = {}; // a large record passed: its memory goes back
      buffer_.resize(want);
      buffer_.resize(readAt(fd_, offset, buffer_.data(), want));
      start_ = offset;
      if (buffer_.size() < length)
        return {};
    }
    return std::span<const std::uint8_t>(buffer_).subspan(offset - start_, length);
  }

private:
  int fd_;
  std::uint64_t start_ = 0;
  std::vector<std::uint8_t> buffer_;
};

/// Writes all of `pieces` at `offset`, resuming after short writes.
bool writeAllAt(int fd, std::vector<iovec> pieces, std::uint64_t offset) {
  std::size_t first = 0;
  while (first < pieces.size()) {
    const auto written =
        ::pwritev(fd, pieces.data() + first, static_cast<int>(pieces.size() - first),
                  static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    offset += static_cast<std::uint64_t>(written);
    auto left = static_cast<std::size_t>(written);
    while (first < pieces.size() && left >= pieces[first].iov_len)
      left -= pieces[first++].iov_len;
    if (first < pieces.size()) {
      pieces[first].iov_base = static_cast<std::uint8_t*>(pieces[first].iov_base) + left;
      pieces[first].iov_len -= left;
    }
  }
  return true;
}

bool sameFile(int fd, const std::filesystem::path& path) {
  struct stat open {};
  struct stat named {};
  return ::fstat(fd, &open) == 0 && ::lstat(path.c_str(), &named) == 0 &&
         open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

std::uint64_t fileSize(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

} // namespace

PreferencesJournal::PreferencesJournal(const std::filesystem::path& file) : path_(pathFor(file)) {}

std::filesystem::path PreferencesJournal::pathFor(const std::filesystem::path& file) {
  auto path = file;
  path += ".journal";
  return path;
}

std::vector<PreferencesJournal::Change>
PreferencesJournal::changesIn(const std::filesystem::path& path) {
  std::vector<Change> changes;
  auto file = path;
  file.replace_extension(); // the journal of "<file>.journal" is at `path`
  PreferencesJournal journal(file);
  if (journal.path() != path || !journal.lock(false))
    return changes;
  journal.read([&changes](Change&& change) { changes.push_back(std::move(change)); });
  journal.close();
  return changes;
}

bool PreferencesJournal::lock(bool create) {
  if (locked_)
    return true;
  // A holder removes the journal once it is folded: a lock taken on the file it named before is
  // on a file nobody reads any more, and the name is opened again.
  for (;;) {
    if (!fd_) {
      if (create) {
        Error failure;
        if (!FileManager::createPrivateFolder(path_.parent_path(), &failure)) {
          warn(path_.parent_path(), "cannot be used (" + failure.localizedDescription + ")");
          return false;
        }
      }
      auto fd = std::make_unique<FileDescriptor>(
          ::open(path_.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0600));
      if (!fd->valid()) {
        if (errno != ENOENT || create)
          warn(path_, std::string("cannot be opened (") + std::strerror(errno) + ")");
        return false;
      }
      struct stat info {};
      if (::fstat(fd->get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        warn(path_, "is not a regular file");
        return false;
      }
      if ((info.st_mode & 07777) != 0600)
        ::fchmod(fd->get(), 0600);
      fd_ = std::move(fd);
      validatedEnd_ = 0;
    }
    int result = 0;
    while ((result = ::flock(fd_->get(), LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (result != 0) {
      warn(path_, std::string("cannot be locked (") + std::strerror(errno) + ")");
      close();
      return false;
    }
    // A journal is only ever removed, or replaced by a rename over it, and never linked
    // elsewhere: while it still has a name, that name is the journal's.
    struct stat open {};
    if (::fstat(fd_->get(), &open) == 0 && open.st_nlink > 0) {
      locked_ = true;
      lockedSize_ = static_cast<std::uint64_t>(open.st_size);
      return true;
    }
    close();
  }
}

void PreferencesJournal::unlock() {
  if (locked_ && fd_)
    ::flock(fd_->get(), LOCK_UN);
  locked_ = false;
}

PreferencesJournal::Format PreferencesJournal::format(std::uint64_t size) {
  if (size == 0)
    return Format::none;
  std::array<std::uint8_t, kMagic.size()> magic{};
  if (size >= kMagic.size() && readAt(fd_->get(), 0, magic.data(), magic.size()) == magic.size()) {
    if (std::memcmp(magic.data(), kMagic.data(), kMagic.size()) == 0)
      return Format::current;
    if (std::memcmp(magic.data(), kFirstMagic.data(), kFirstMagic.size()) == 0)
      return Format::first;
  }
  return Format::damaged;
}

std::uint64_t PreferencesJournal::scan(std::uint64_t offset, std::uint64_t end, bool coversValue,
                                       const Apply* apply, std::uint64_t* changes) {
  ForwardReader reader(fd_->get());
  while (end - offset >= kHeaderSize) {
    // Copied: reading the body may move the reader's window.
    std::array<std::uint8_t, kHeaderSize> header{};
    if (const auto bytes = reader.at(offset, kHeaderSize); !bytes.empty())
      std::copy(bytes.begin(), bytes.end(), header.begin());
    else
      break;
    const auto expected = getLittleEndian<std::uint32_t>(header.data());
    const auto kind = header[4];
    const auto keyLength = getLittleEndian<std::uint32_t>(header.data() + 5);
    const auto valueLength = getLittleEndian<std::uint64_t>(header.data() + 9);
    const auto available = end - offset - kHeaderSize;
    if (keyLength > available || valueLength > available - keyLength)
      break;
    const auto body = reader.at(offset + kHeaderSize, keyLength + valueLength);
    if (body.size() != keyLength + valueLength)
      break;
    auto crc = checksum(0, std::span<const std::uint8_t>(header).subspan(4));
    crc = checksum(crc, coversValue ? body : body.first(keyLength));
    if (crc != expected)
      break;
    if (kind != kRemoved && kind != kData && kind != kText && kind != kPropertyList)
      break;
    if (apply != nullptr) {
      Change change{std::string(reinterpret_cast<const char*>(body.data()), keyLength),
                    std::nullopt};
      if (kind != kRemoved) {
        change.value = decodeValue(kind, body.subspan(keyLength));
        if (!change.value)
          break;
      }
      (*apply)(std::move(change));
    }
    if (changes != nullptr)
      ++*changes;
    offset += kHeaderSize + keyLength + valueLength;
  }
  return offset;
}

PreferencesJournal::Summary PreferencesJournal::read(const Apply& apply) {
  Summary summary;
  if (!locked_)
    return summary;
  const auto size = fileSize(fd_->get());
  const auto kind = format(size);
  summary.holdsBytes = size > 0;
  if (kind == Format::none)
    return summary;
  if (kind == Format::damaged) {
    warn(path_, "does not start with a journal header; its " + std::to_string(size) +
                    " bytes of changes are dropped");
    validatedEnd_ = 0;
    return summary;
  }
  const auto end = scan(kMagic.size(), size, kind == Format::current, &apply, &summary.changes);
  if (end < size)
    warn(path_, "holds an incomplete or damaged record at byte " + std::to_string(end) +
                    "; it and the " + std::to_string(size - end) +
                    " bytes from there on are dropped");
  validatedEnd_ = kind == Format::current && end == size ? end : 0;
  return summary;
}

bool PreferencesJournal::needsFold() {
  // A journal checked since it was opened is of the current format.
  return locked_ && validatedEnd_ == 0 && format(lockedSize_) == Format::first;
}

bool PreferencesJournal::startAfresh() {
  if (::ftruncate(fd_->get(), 0) != 0 ||
      !writeAllAt(fd_->get(), {iovec{const_cast<char*>(kMagic.data()), kMagic.size()}}, 0)) {
    warn(path_, std::string("cannot be started (") + std::strerror(errno) + ")");
    validatedEnd_ = 0;
    return false;
  }
  validatedEnd_ = kMagic.size();
  lockedSize_ = kMagic.size();
  return true;
}

bool PreferencesJournal::validate() {
  if (!locked_)
    return false;
  // Check what other writers appended since this one last looked: a record a killed writer left
  // incomplete (no live writer is in the middle of one while the lock is held here) is cut off,
  // so that what follows does not come after it where no reader would reach.
  // Only writers holding the lock change the file: its size is the one seen at `lock`, until
  // this writer changes it.
  const auto size = lockedSize_;
  if (validatedEnd_ == 0 || size < validatedEnd_) {
    switch (format(size)) {
    case Format::none:
      if (!startAfresh())
        return false;
      break;
    case Format::current:
      validatedEnd_ = kMagic.size();
      break;
    case Format::first:
      return false; // folded first; see `needsFold`
    case Format::damaged:
      warn(path_, "does not start with a journal header; its " + std::to_string(size) +
                      " bytes of changes are dropped");
      if (!startAfresh())
        return false;
      break;
    }
  }
  const auto current = lockedSize_;
  if (current > validatedEnd_) {
    const auto end = scan(validatedEnd_, current, true, nullptr, nullptr);
    if (end < current) {
      warn(path_, "holds an incomplete or damaged record at byte " + std::to_string(end) +
                      "; it and the " + std::to_string(current - end) +
                      " bytes from there on are dropped");
      if (::ftruncate(fd_->get(), static_cast<off_t>(end)) != 0) {
        validatedEnd_ = 0;
        return false;
      }
    }
    validatedEnd_ = end;
    lockedSize_ = end;
  }
  return true;
}

bool PreferencesJournal::append(const std::string& key, const Value* value) {
  if (!locked_ || key.size() > kMaxKeyLength || !validate())
    return false;

  std::uint8_t kind = kRemoved;
  std::span<const std::uint8_t> valueBytes;
  std::optional<Data> encoded;
  if (value != nullptr) {
    if (const auto* data = value->asData()) {
      kind = kData;
      valueBytes = data->bytes;
    } else if (const auto* text = value->asText()) {
      kind = kText;
      valueBytes = std::span(reinterpret_cast<const std::uint8_t*>(text->data()), text->size());
    } else {
      encoded = PropertyListSerialization::dataFromPropertyList(*value);
      if (!encoded)
        return false;
      kind = kPropertyList;
      valueBytes = encoded->bytes;
    }
  }

  std::vector<std::uint8_t> head(kHeaderSize + key.size());
  head[4] = kind;
  putLittleEndian(head.data() + 5, static_cast<std::uint32_t>(key.size()));
  putLittleEndian(head.data() + 9, static_cast<std::uint64_t>(valueBytes.size()));
  std::memcpy(head.data() + kHeaderSize, key.data(), key.size());
  putLittleEndian(head.data(), checksum(checksum(0, std::span(head).subspan(4)), valueBytes));

  std::vector<iovec> pieces{iovec{head.data(), head.size()}};
  if (!valueBytes.empty())
    pieces.push_back(iovec{const_cast<std::uint8_t*>(valueBytes.data()), valueBytes.size()});
  if (!writeAllAt(fd_->get(), std::move(pieces), validatedEnd_)) {
    warn(path_, std::string("cannot be written (") + std::strerror(errno) + ")");
    // What was written of the record goes: the next change follows the last whole one.
    if (::ftruncate(fd_->get(), static_cast<off_t>(validatedEnd_)) != 0)
      validatedEnd_ = 0;
    lockedSize_ = fileSize(fd_->get());
    return false;
  }
  validatedEnd_ += head.size() + valueBytes.size();
  lockedSize_ = validatedEnd_;
  return true;
}

std::optional<PreferencesJournal::Snapshot> PreferencesJournal::snapshot() {
  if (!locked_ || !validate())
    return std::nullopt;
  struct stat info {};
  if (::fstat(fd_->get(), &info) != 0)
    return std::nullopt;
  // A descriptor of its own (not a duplicate, which would share this one's lock), opened while
  // the name is known to be this file.
  Snapshot snapshot{
      std::make_unique<FileDescriptor>(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)),
      validatedEnd_, info.st_dev, info.st_ino};
  if (!snapshot.reader->valid())
    return std::nullopt;
  return snapshot;
}

PreferencesJournal::Summary PreferencesJournal::readSnapshot(const Snapshot& snapshot,
                                                             const Apply& apply) {
  // The snapshot's records were checked when it was taken (each writer checks what others
  // appended before its own), so here only the last change of each key is read and decoded: a
  // key changed at every tap costs one value, not one per change.
  Summary summary;
  summary.holdsBytes = snapshot.end > kMagic.size();
  const int fd = snapshot.reader->get();
  struct Record {
    std::uint64_t offset;
    std::uint8_t kind;
    std::uint32_t keyLength;
    std::uint64_t valueLength;
  };
  std::vector<Record> records;
  std::vector<std::string> keys;
  std::unordered_map<std::string_view, std::size_t> last;
  keys.reserve(1024);
  for (std::uint64_t offset = kMagic.size(); snapshot.end - offset >= kHeaderSize;) {
    std::array<std::uint8_t, kHeaderSize> header{};
    if (readAt(fd, offset, header.data(), kHeaderSize) != kHeaderSize)
      break;
    Record record{offset, header[4], getLittleEndian<std::uint32_t>(header.data() + 5),
                  getLittleEndian<std::uint64_t>(header.data() + 9)};
    const auto length = kHeaderSize + std::uint64_t{record.keyLength} + record.valueLength;
    if (length > snapshot.end - offset)
      break;
    std::string key(record.keyLength, '\0');
    if (readAt(fd, offset + kHeaderSize, reinterpret_cast<std::uint8_t*>(key.data()), key.size()) !=
        key.size())
      break;
    records.push_back(record);
    keys.push_back(std::move(key));
    offset += length;
  }
  // Keys are looked up by view: `keys` is complete before any view of it is taken.
  for (std::size_t index = 0; index < records.size(); ++index)
    last[keys[index]] = index;
  std::vector<bool> isLast(records.size(), false);
  for (const auto& [key, index] : last)
    isLast[index] = true;
  last.clear(); // its views of `keys` go before the keys are moved out
  std::vector<std::uint8_t> value;
  for (std::size_t index = 0; index < records.size(); ++index) {
    if (!isLast[index])
      continue;
    const auto& record = records[index];
    Change change{std::move(keys[index]), std::nullopt};
    if (record.kind != kRemoved) {
      value.resize(record.valueLength);
      if (readAt(fd, record.offset + kHeaderSize + record.keyLength, value.data(), value.size()) !=
          value.size())
        break;
      change.value = decodeValue(record.kind, value);
      if (!change.value)
        continue;
    }
    apply(std::move(change));
    ++summary.changes;
  }
  return summary;
}

bool PreferencesJournal::isSnapshotOf(const Snapshot& snapshot) const {
  struct stat info {};
  return locked_ && ::fstat(fd_->get(), &info) == 0 && info.st_dev == snapshot.device &&
         info.st_ino == snapshot.inode;
}

bool PreferencesJournal::keepOnlyAfter(std::uint64_t mark, const std::function<bool()>& commit) {
  if (!locked_ || !validate())
    return false;
  if (validatedEnd_ <= mark) {
    if (!commit())
      return false;
    remove();
    return true;
  }
  // Changes came after the mark: a new journal with only those takes the old one's place, after
  // the file (which holds what came before) has taken its own. Killed in between, the old
  // journal is laid over the new file again, which changes nothing.
  auto replacement = path_;
  replacement += ".new";
  auto fd = std::make_unique<FileDescriptor>(
      ::open(replacement.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd->valid() || ::flock(fd->get(), LOCK_EX) != 0) {
    ::unlink(replacement.c_str());
    return false;
  }
  // Of several changes of one key only the last counts over the new file: the others are left
  // out, so a key changed at every tap (a queue stored whole) is copied once.
  struct Record {
    std::uint64_t offset;
    std::uint64_t length;
    std::string key;
  };
  std::vector<Record> records;
  std::unordered_map<std::string, std::size_t> last;
  for (std::uint64_t offset = mark; offset < validatedEnd_;) {
    std::array<std::uint8_t, kHeaderSize> header{};
    if (readAt(fd_->get(), offset, header.data(), kHeaderSize) != kHeaderSize)
      return false;
    const auto keyLength = getLittleEndian<std::uint32_t>(header.data() + 5);
    const auto length = kHeaderSize + keyLength + getLittleEndian<std::uint64_t>(header.data() + 9);
    std::string key(keyLength, '\0');
    if (readAt(fd_->get(), offset + kHeaderSize, reinterpret_cast<std::uint8_t*>(key.data()),
               keyLength) != keyLength)
      return false;
    last[key] = records.size();
    records.push_back({offset, length, std::move(key)});
    offset += length;
  }
  bool copied = writeAllAt(fd->get(), {iovec{const_cast<char*>(kMagic.data()), kMagic.size()}}, 0);
  auto to = static_cast<loff_t>(kMagic.size());
  for (std::size_t index = 0; copied && index < records.size(); ++index) {
    if (last[records[index].key] != index)
      continue;
    auto from = static_cast<loff_t>(records[index].offset);
    const auto end = records[index].offset + records[index].length;
    while (copied && static_cast<std::uint64_t>(from) < end) {
      const auto moved =
          ::copy_file_range(fd_->get(), &from, fd->get(), &to,
                            static_cast<std::size_t>(end - static_cast<std::uint64_t>(from)), 0);
      if (moved < 0 && errno == EINTR)
        continue;
      copied = moved > 0;
    }
  }
  if (!copied || !commit()) {
    ::unlink(replacement.c_str());
    return false;
  }
  if (::rename(replacement.c_str(), path_.c_str()) != 0) {
    // The old journal stays: laid over the new file it changes what came after the mark only.
    ::unlink(replacement.c_str());
    return true;
  }
  // Holders of the old journal find its name taken by this one once they have its lock.
  const auto kept = static_cast<std::uint64_t>(to);
  fd_ = std::move(fd);
  validatedEnd_ = kept;
  lockedSize_ = kept;
  return true;
}

void PreferencesJournal::remove() {
  if (locked_ && fd_ && sameFile(fd_->get(), path_))
    ::unlink(path_.c_str());
  close();
}

void PreferencesJournal::close() {
  if (locked_ && fd_)
    ::flock(fd_->get(), LOCK_UN);
  fd_.reset();
  locked_ = false;
  validatedEnd_ = 0;
}

} // namespace platform
