#pragma once

#include "platform/foundation/Value.h"

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

/// The app package: a folder with `Info.plist` at its top and its resources beside it.
class Bundle {
public:
  /// The package the process runs from; `setMainBundlePath` chooses it at start-up. Before that
  /// it is an empty bundle: no Info.plist values, no bundle identifier, no resource path. A
  /// reference stays valid for the life of the process, also after another package is chosen.
  static Bundle& main();
  /// Loads the package at `path`. False (and the main bundle unchanged) when `path` holds no
  /// readable Info.plist, or one that is not a property list with a dictionary at its root;
  /// `error` then says which.
  static bool setMainBundlePath(const std::filesystem::path& path, std::string* error = nullptr);

  explicit Bundle(std::filesystem::path path, Dictionary info);

  const std::filesystem::path& bundlePath() const { return path_; }
  /// The resource folder (the package folder itself); absent when the package has none.
  std::optional<std::filesystem::path> resourcePath() const;
  /// The Info.plist value for `key`, of any property-list kind.
  std::optional<Value> objectForInfoDictionaryKey(const std::string& key) const;
  const Dictionary& infoDictionary() const { return info_; }
  /// "CFBundleIdentifier" when it is a text.
  std::optional<std::string> bundleIdentifier() const;
  /// The path of resource `name` + "." + `type` (just `name` for an empty type) when such a file
  /// exists in the package folder. Names that could lead out of it (with "/" or "..") give absent.
  std::optional<std::filesystem::path> pathForResource(const std::string& name,
                                                       const std::string& type) const;

private:
  std::filesystem::path path_;
  Dictionary info_;
};

} // namespace platform
