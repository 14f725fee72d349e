/*
 * Owns one descriptor; `close` passes it to `::close` and leaves -1, so the destructor skips it.
 */
#include "platform/foundation/FileDescriptor.h"

#include <unistd.h>
#include <utility>

namespace platform {

FileDescriptor::~FileDescriptor() {
  if (descriptor_ >= 0)
    ::close(descriptor_);
}

int FileDescriptor::close() {
  return ::close(std::exchange(descriptor_, -1));
}

} // namespace platform
