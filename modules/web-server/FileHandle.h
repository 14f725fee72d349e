#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

namespace velnor::web {

/// A file open for reading; closed when the handle is destroyed.
class FileHandle {
public:
  /// Absent when the file cannot be opened.
  static std::optional<FileHandle> openForReading(const std::filesystem::path& path);

  FileHandle(FileHandle&& other) noexcept;
  FileHandle& operator=(FileHandle&& other) noexcept;
  ~FileHandle();

  /// Moves the read position to `offset` bytes from the start.
  bool seek(std::int64_t offset);
  /// Reads up to `into.size()` bytes; 0 at the end of the file, absent on failure.
  std::optional<std::size_t> read(std::span<std::byte> into);

private:
  explicit FileHandle(int descriptor) : descriptor_(descriptor) {}

  int descriptor_ = -1;
};

} // namespace velnor::web
