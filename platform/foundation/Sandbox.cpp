/*
 * Keeps one process-wide data root behind a mutex. `dataRoot` fills in a default from
 * `XDG_DATA_HOME`, then `HOME`, then the temporary folder, if nothing was set.
 * `createPrivateFolder` builds a path one component at a time.
 */
#include "platform/foundation/Sandbox.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <sys/stat.h>

namespace platform {
namespace {

std::mutex rootMutex;
std::filesystem::path currentRoot;

std::filesystem::path defaultRoot() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
    return std::filesystem::path(xdg) / "velnor";
  if (const char* home = std::getenv("HOME"); home && *home)
    return std::filesystem::path(home) / ".local" / "share" / "velnor";
  return std::filesystem::temp_directory_path() / "velnor";
}

} // namespace

void Sandbox::setDataRoot(std::filesystem::path root) {
  std::lock_guard lock(rootMutex);
  currentRoot = std::move(root);
}

std::filesystem::path Sandbox::dataRoot() {
  std::lock_guard lock(rootMutex);
  // The default is computed on first use and kept, so later changes to the environment have no
  // effect.
  if (currentRoot.empty())
    currentRoot = defaultRoot();
  return currentRoot;
}

std::filesystem::path Sandbox::preferencesFolder() {
  return dataRoot() / "Library" / "Preferences";
}

bool Sandbox::createPrivateFolder(const std::filesystem::path& folder) {
  std::filesystem::path partial;
  for (const auto& component : folder) {
    partial /= component;
    // Existing components are accepted and keep their own modes; the umask can narrow 0700
    // further.
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
      return false;
  }
  struct stat info {};
  // `EEXIST` is also returned for an existing file, so the final path is checked to be a
  // directory.
  if (::stat(folder.c_str(), &info) != 0)
    return false;
  if (!S_ISDIR(info.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  return true;
}

} // namespace platform
