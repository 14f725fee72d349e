#pragma once

#include "platform/foundation/Error.h"

#include <filesystem>

namespace platform {

/// The claim of one running app on the device's data folder: as on a device, one app runs on its
/// data at a time. The claim is an exclusive lock (flock) on the folder itself, so nothing is
/// created in the folder for it, and the kernel lets go of it when the process ends however it
/// ends: a restart after a kill is never refused.
class DataFolderLock {
public:
  enum class Outcome {
    /// This process holds the folder until it exits.
    held,
    /// Another running process holds it.
    inUse,
    /// The folder could not be opened or locked (`error` says why).
    failed,
  };

  /// Claims `folder` for the rest of the process. Each call is a claim of its own: a second one
  /// on the same folder is `inUse`, in this process too.
  static Outcome acquire(const std::filesystem::path& folder, Error* error = nullptr);
};

} // namespace platform
