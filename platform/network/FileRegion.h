#pragma once

#include "platform/foundation/FileDescriptor.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform {

/// Bytes of an open file that a connection sends straight from the file, the way the platform
/// sends file-backed data without copying it through the process.
struct FileRegion {
  std::shared_ptr<const FileDescriptor> file;
  std::int64_t offset = 0;
  std::size_t length = 0;
};

} // namespace platform
