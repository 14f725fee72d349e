#pragma once

#include "platform/network/FileRegion.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace velnor::web {

/// A file open for reading, handed out in pieces that a connection sends straight from the file.
class FileHandle {
public:
  /// Absent when the file cannot be opened.
  static std::optional<FileHandle> openForReading(const std::string& path);

  /// Moves the read position to `offset` bytes from the start.
  bool seek(std::int64_t offset);
  /// The next piece of `maximumLength` bytes from the read position, which moves past it. The
  /// bytes are read when the piece is sent; a file that ends before the piece does fails that
  /// send (the reply then ends short, as for a file that shrank).
  std::optional<platform::FileRegion> read(std::size_t maximumLength);
  /// Reads up to `maximumLength` bytes from the read position now and appends them to `out`;
  /// fewer when the file ends first or cannot be read further. The position moves past them.
  std::size_t readAppending(std::string& out, std::size_t maximumLength);

  /// Reads `file`, which is open for reading, from its start.
  explicit FileHandle(std::shared_ptr<const platform::FileDescriptor> file)
      : file_(std::move(file)) {}

private:
  /// Shared with the pieces in flight, so the descriptor outlives a send that still uses it.
  std::shared_ptr<const platform::FileDescriptor> file_;
  std::int64_t position_ = 0;
};

} // namespace velnor::web
