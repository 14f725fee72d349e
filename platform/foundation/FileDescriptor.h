#pragma once

namespace platform {

/// An open file descriptor, closed when its owner (or, shared, its last owner) lets it go.
class FileDescriptor {
public:
  explicit FileDescriptor(int descriptor) : descriptor_(descriptor) {}
  ~FileDescriptor();
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return descriptor_; }
  bool valid() const { return descriptor_ >= 0; }
  /// Closes now, reporting the result (a write-back error can surface here).
  [[nodiscard]] int close();

private:
  int descriptor_;
};

} // namespace platform
