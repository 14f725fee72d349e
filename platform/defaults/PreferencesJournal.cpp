#include "platform/defaults/PreferencesJournal.h"

#include "platform/bundle/PropertyListSerialization.h"
#include "platform/files/FileManager.h"
#include "platform/log/SystemLog.h"

#include <algorithm>
#include <boost/crc.hpp>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <span>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr std::string_view kMagic = "VDJRNL01";
constexpr std::size_t kHeaderSize = 4 + 1 + 4 + 8;
/// A record's header and its key, written from one buffer; keys are short.
constexpr std::size_t kMaxKeyLength = 1U << 20;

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

std::uint32_t checksum(std::span<const std::uint8_t> bytes) {
  boost::crc_32_type crc;
  crc.process_bytes(bytes.data(), bytes.size());
  return crc.checksum();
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

/// Reads the records of a journal's bytes into `changes` (when given); returns the length of
/// the header and the whole records, or 0 when the bytes do not start with the header.
std::uint64_t parse(std::span<const std::uint8_t> bytes,
                    std::vector<PreferencesJournal::Change>* changes) {
  if (bytes.size() < kMagic.size() || std::memcmp(bytes.data(), kMagic.data(), kMagic.size()) != 0)
    return 0;
  std::uint64_t offset = kMagic.size();
  while (bytes.size() - offset >= kHeaderSize) {
    const auto* header = bytes.data() + offset;
    const auto kind = header[4];
    const auto keyLength = getLittleEndian<std::uint32_t>(header + 5);
    const auto valueLength = getLittleEndian<std::uint64_t>(header + 9);
    const auto available = bytes.size() - offset - kHeaderSize;
    if (keyLength > available || valueLength > available - keyLength)
      break;
    if (checksum(bytes.subspan(offset + 4, kHeaderSize - 4 + keyLength)) !=
        getLittleEndian<std::uint32_t>(header))
      break;
    const auto key = bytes.subspan(offset + kHeaderSize, keyLength);
    const auto value = bytes.subspan(offset + kHeaderSize + keyLength, valueLength);
    PreferencesJournal::Change change{
        std::string(reinterpret_cast<const char*>(key.data()), key.size()), std::nullopt};
    if (kind != kRemoved) {
      change.value = decodeValue(kind, value);
      if (!change.value)
        break;
    }
    if (changes != nullptr)
      changes->push_back(std::move(change));
    offset += kHeaderSize + keyLength + valueLength;
  }
  return offset;
}

/// Up to `length` bytes of `fd` from `offset`: fewer when the file ends first or a read fails.
std::vector<std::uint8_t> readAt(int fd, std::uint64_t offset, std::size_t length) {
  std::vector<std::uint8_t> bytes(length);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const auto got =
        ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      break;
    done += static_cast<std::size_t>(got);
  }
  bytes.resize(done);
  return bytes;
}

std::optional<std::vector<std::uint8_t>> readAll(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0)
    return std::nullopt;
  return readAt(fd, 0, static_cast<std::size_t>(info.st_size));
}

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

std::filesystem::path replacementPath(const std::filesystem::path& journal) {
  auto path = journal;
  path += ".new";
  return path;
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
  if (auto bytes = FileManager::contentsOfFile(path))
    parse(bytes->bytes, &changes);
  return changes;
}

std::vector<PreferencesJournal::Change> PreferencesJournal::load() {
  close();
  struct stat info {};
  if (::lstat(path_.c_str(), &info) != 0)
    return {};
  // Taking it over reads it; when another process holds it, it is only read.
  if (!open())
    return changesIn(path_);
  std::vector<Change> changes;
  if (auto bytes = readAll(fd_->get()))
    parse(*bytes, &changes);
  return changes;
}

bool PreferencesJournal::open() {
  Error failure;
  if (!FileManager::createPrivateFolder(path_.parent_path(), &failure)) {
    warn(path_.parent_path(), "cannot be used (" + failure.localizedDescription + ")");
    return false;
  }
  // The holder may remove or replace the journal between our open and our lock: then the lock
  // is on a file nobody reads, and the name is tried again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto fd = std::make_unique<FileDescriptor>(
        ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd->valid()) {
      warn(path_, std::string("cannot be opened (") + std::strerror(errno) + ")");
      return false;
    }
    if (::flock(fd->get(), LOCK_EX | LOCK_NB) != 0)
      return false;
    if (!sameFile(fd->get(), path_))
      continue;
    if (!takeOver(fd->get()))
      return false;
    fd_ = std::move(fd);
    return true;
  }
  return false;
}

bool PreferencesJournal::takeOver(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || ::fchmod(fd, 0600) != 0)
    return false;
  const auto bytes = readAll(fd);
  if (!bytes)
    return false;
  auto valid = parse(*bytes, nullptr);
  if (valid == 0) {
    // New, or not a journal: start it afresh.
    if (::ftruncate(fd, 0) != 0 ||
        !writeAllAt(fd, {iovec{const_cast<char*>(kMagic.data()), kMagic.size()}}, 0))
      return false;
    valid = kMagic.size();
  } else if (valid < bytes->size() && ::ftruncate(fd, static_cast<off_t>(valid)) != 0) {
    return false;
  }
  size_ = valid;
  broken_ = false;
  ::unlink(replacementPath(path_).c_str());
  return true;
}

bool PreferencesJournal::append(const std::string& key, const Value* value) {
  if (broken_ || key.size() > kMaxKeyLength)
    return false;
  if (!fd_ && !open())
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
  putLittleEndian(head.data(), checksum(std::span(head).subspan(4)));

  std::vector<iovec> pieces{iovec{head.data(), head.size()}};
  if (!valueBytes.empty())
    pieces.push_back(iovec{const_cast<std::uint8_t*>(valueBytes.data()), valueBytes.size()});
  if (!writeAllAt(fd_->get(), std::move(pieces), size_)) {
    warn(path_, std::string("cannot be written (") + std::strerror(errno) + ")");
    broken_ = true;
    return false;
  }
  size_ += head.size() + valueBytes.size();
  return true;
}

void PreferencesJournal::discard(std::uint64_t mark) {
  if (!fd_)
    return;
  if (mark >= size_) {
    if (sameFile(fd_->get(), path_))
      ::unlink(path_.c_str());
    close();
    return;
  }
  if (broken_)
    return;

  // Changes came after the mark: a new journal with only those takes the old one's place.
  const auto start = std::max<std::uint64_t>(mark, kMagic.size());
  auto tail = readAt(fd_->get(), start, static_cast<std::size_t>(size_ - start));
  if (tail.size() != size_ - start)
    return;
  const auto replacement = replacementPath(path_);
  auto fd = std::make_unique<FileDescriptor>(
      ::open(replacement.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd->valid() || ::flock(fd->get(), LOCK_EX | LOCK_NB) != 0 ||
      !writeAllAt(
          fd->get(),
          {iovec{const_cast<char*>(kMagic.data()), kMagic.size()}, iovec{tail.data(), tail.size()}},
          0) ||
      ::rename(replacement.c_str(), path_.c_str()) != 0) {
    // The old journal stays: it holds the new changes too.
    ::unlink(replacement.c_str());
    return;
  }
  fd_ = std::move(fd);
  size_ = kMagic.size() + tail.size();
}

void PreferencesJournal::close() {
  fd_.reset();
  size_ = 0;
  broken_ = false;
}

} // namespace platform
