#pragma once

#include <filesystem>

namespace platform {

/// Where the simulated device keeps the app's data: the root under which the standard defaults
/// store, the app group containers and the device identity live. Set once at start-up (the app's
/// `--data`), and by tests to a temporary folder.
class Sandbox {
public:
  static void setDataRoot(std::filesystem::path root);
  static std::filesystem::path dataRoot();
  /// `dataRoot()/Library/Preferences`.
  static std::filesystem::path preferencesFolder();
  /// Creates `folder` and its missing parents with mode 0700; false with errno set on failure.
  static bool createPrivateFolder(const std::filesystem::path& folder);
};

} // namespace platform
