#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

#include <chrono>
#include <cstddef>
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
  /// folder is no error (it is made private as `createPrivateFolder` describes). False with
  /// `error` (POSIX domain) set on failure.
  static bool createDirectory(const std::filesystem::path& folder, bool withIntermediateDirectories,
                              Error* error = nullptr);

  /// Creates `folder` and its missing parents with mode 0700, and makes sure the device's data
  /// stays private: `folder`, and every folder from `Sandbox::dataRoot()` down to it when it lies
  /// there, must belong to this process's user, and lose any permission for the group and others
  /// they have. False with `error` (POSIX domain) set when a folder cannot be created, is no
  /// folder, cannot be tightened, or belongs to another user (EPERM; nothing is changed then).
  static bool createPrivateFolder(const std::filesystem::path& folder, Error* error = nullptr);

  /// Replaces `file` with `data` atomically: the bytes go to a temporary file in the same folder,
  /// which is flushed to the disk and then renamed over `file`, so a reader sees either the old
  /// file or the complete new one. False with `error` (POSIX domain) set on failure; `file` is
  /// then unchanged. Temporary files that earlier writes in that folder left behind when their
  /// process was killed are removed first (see `removeAbandonedTemporaryFiles`).
  static bool writeAtomically(const std::filesystem::path& file, const Data& data,
                              Error* error = nullptr);

  /// `writeAtomically` in two steps, for a writer that must do the slow part (writing and
  /// flushing the bytes) without a lock it holds for the rename: the temporary file is written
  /// and flushed by `prepare`, renamed over the file by `commit`, and removed when the object
  /// goes uncommitted.
  class PreparedWrite {
  public:
    /// Absent with `error` (POSIX domain) set on failure; nothing is left behind then.
    static std::optional<PreparedWrite> prepare(const std::filesystem::path& file, const Data& data,
                                                Error* error = nullptr);
    PreparedWrite(PreparedWrite&& other) noexcept;
    PreparedWrite& operator=(PreparedWrite&&) = delete;
    PreparedWrite(const PreparedWrite&) = delete;
    PreparedWrite& operator=(const PreparedWrite&) = delete;
    ~PreparedWrite();

    /// Renames the temporary file over the file. False with `error` set; the file is unchanged.
    bool commit(Error* error = nullptr);
    /// Flushes the folder, so that a committed rename survives a power loss.
    void syncFolder() const;

  private:
    PreparedWrite(std::filesystem::path file, std::string temporary);
    std::filesystem::path file_;
    std::string temporary_;
  };

  /// Removes, in `folder` (and with `includingSubfolders` in the folders below it, symbolic links
  /// not followed), the temporary files of atomic writes that will never finish. A temporary file
  /// is named ".<file>.velnor-tmp.<pid>.<6 characters>" after the process that writes it; it is
  /// removed when that process no longer exists, or when it is older than `kAbandonedAge` (a
  /// process of that number that is another one, or this one's predecessor). A temporary file of
  /// this process or of another running writer is younger and kept. Only regular files of this
  /// process's user are touched. Returns how many files were removed.
  static std::size_t removeAbandonedTemporaryFiles(const std::filesystem::path& folder,
                                                   bool includingSubfolders = false);

  /// How old a temporary file must be to count as abandoned whoever wrote it: far longer than
  /// any write takes.
  static constexpr std::chrono::minutes kAbandonedAge{10};

  /// The whole content of `file`; absent with `error` (POSIX domain) set when it cannot be read.
  static std::optional<Data> contentsOfFile(const std::filesystem::path& file,
                                            Error* error = nullptr);
};

} // namespace platform
