#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform {

/// An open file descriptor, closed when its last owner lets it go.
class FileDescriptor {
public:
  explicit FileDescriptor(int descriptor) : descriptor_(descriptor) {}
  ~FileDescriptor();
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return descriptor_; }

private:
  int descriptor_;
};

/// Bytes of an open file that a connection sends straight from the file, the way the platform
/// sends file-backed data without copying it through the process.
struct FileRegion {
  std::shared_ptr<const FileDescriptor> file;
  std::int64_t offset = 0;
  std::size_t length = 0;
};

} // namespace platform
