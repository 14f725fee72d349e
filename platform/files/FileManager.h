#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

/// The file manager of the simulated device: app group containers, folder creation and atomic
/// file replacement. Folders are created with mode 0700 and files written with mode 0600. Safe to
/// use from any thread.
class FileManager {
public:
  FileManager() = delete;

  /// Sets the app groups the process is entitled to (the app's code-signing entitlements). The
  /// app calls this at start-up; until then the process is entitled to none.
  static void setEntitledAppGroups(std::vector<std::string> groups);
  static std::vector<std::string> entitledAppGroups();

  /// The container folder of the app group `groupIdentifier`:
  /// `Sandbox::dataRoot()/AppGroups/<groupIdentifier>`, created on first use. Absent unless the
  /// identifier is exactly one of the entitled groups (and names a single folder).
  static std::optional<std::filesystem::path>
  containerURLForSecurityApplicationGroupIdentifier(const std::string& groupIdentifier);

  /// Creates `folder`; with `withIntermediateDirectories` also its missing parents, and an existing
  /// folder is no error. False with `error` (POSIX domain) set on failure.
  static bool createDirectory(const std::filesystem::path& folder, bool withIntermediateDirectories,
                              Error* error = nullptr);

  /// Replaces `file` with `data` atomically: the bytes go to a temporary file in the same folder,
  /// which is flushed to the disk and then renamed over `file`, so a reader sees either the old
  /// file or the complete new one. False with `error` (POSIX domain) set on failure; `file` is
  /// then unchanged.
  static bool writeAtomically(const std::filesystem::path& file, const Data& data,
                              Error* error = nullptr);

  /// The whole content of `file`; absent with `error` (POSIX domain) set when it cannot be read.
  static std::optional<Data> contentsOfFile(const std::filesystem::path& file,
                                            Error* error = nullptr);
};

} // namespace platform
