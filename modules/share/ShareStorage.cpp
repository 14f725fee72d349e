/*
 * Keeps the allowed share settings in two places under the app group: as a text in the group's
 * defaults suite and as a keyed archive file in the container's share folder. The group name is
 * read from Info.plist once and cached behind a mutex, and every other operation resolves the
 * container through it. Writing reports failures by throwing ErrorException. Reading falls back
 * from the suite to the archive file and turns every failure into an empty text.
 */
#include "modules/share/ShareStorage.h"

#include "platform/archive/KeyedArchiver.h"
#include "platform/archive/KeyedUnarchiver.h"
#include "platform/bundle/Bundle.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/files/FileManager.h"

#include <mutex>
#include <optional>

namespace velnor {
namespace {

constexpr const char* kAppGroupInfoKey = "VelnorAppGroup";
constexpr const char* kFallbackAppGroup = "group.im.velnor";
constexpr const char* kArchiveExtension = ".archive";

// Guards cachedAppGroup so concurrent first uses read Info.plist only once; resetForTesting clears
// it under the same lock.
std::mutex appGroupMutex;
std::optional<std::string> cachedAppGroup;

std::string appGroupFromInfoDictionary() {
  const auto value = platform::Bundle::main().objectForInfoDictionaryKey(kAppGroupInfoKey);
  if (value && value->asText())
    return *value->asText();
  return kFallbackAppGroup;
}

[[noreturn]] void raise(platform::Error error) {
  throw platform::ErrorException(std::move(error));
}

} // namespace

std::string ShareStorage::appGroup() {
  std::lock_guard lock(appGroupMutex);
  if (!cachedAppGroup)
    cachedAppGroup = appGroupFromInfoDictionary();
  return *cachedAppGroup;
}

const std::set<std::string>& ShareStorage::keys() {
  static const std::set<std::string> allowed{"language", "chatList", "upLoadUrl", "fileUpLoadUrl"};
  return allowed;
}

platform::Error ShareStorage::shareError() {
  return platform::Error{"VelnorShare", 1, "无法打开分享 App Group，请检查签名和 entitlement", {}};
}

void ShareStorage::resetForTesting() {
  std::lock_guard lock(appGroupMutex);
  cachedAppGroup.reset();
}

std::filesystem::path ShareStorage::sharedDirectory() {
  const auto container =
      platform::FileManager::containerURLForSecurityApplicationGroupIdentifier(appGroup());
  // With no container for the group, the share error is thrown before any folder or file is
  // touched.
  if (!container)
    raise(shareError());
  return *container / "share";
}

void ShareStorage::write(const std::map<std::string, std::string>& settings) {
  const auto folder = sharedDirectory();
  platform::Error error;
  if (!platform::FileManager::createDirectory(folder, true, &error))
    raise(std::move(error));

  const auto suite = platform::UserDefaults::suite(appGroup());
  // Without a suite nothing is stored and no error is raised; only the folder has been created.
  if (!suite)
    return;

  for (const auto& [key, value] : settings) {
    if (!keys().contains(key))
      continue;
    // The archive is made first: a text it refuses (not UTF-8) is not stored in the suite either,
    // where it could only be kept altered.
    const auto archive = platform::KeyedArchiver::archivedData(value, false, &error);
    if (!archive)
      raise(std::move(error));
    // The suite gets the value before the file, so a failed file write leaves the new suite value
    // beside the old file.
    suite->set(key, value);
    if (!platform::FileManager::writeAtomically(folder / (key + kArchiveExtension), *archive,
                                                &error))
      raise(std::move(error));
  }
  // Reached only when every entry succeeded; a throw leaves the loop before synchronize is called.
  suite->synchronize();
}

std::string ShareStorage::read(const std::string& key) {
  if (!keys().contains(key))
    return {};

  if (const auto suite = platform::UserDefaults::suite(appGroup())) {
    suite->synchronize();
    // A value present in the suite, even an empty text, is returned without looking at the file.
    if (auto text = suite->string(key))
      return std::move(*text);
  }

  std::filesystem::path folder;
  try {
    folder = sharedDirectory();
  } catch (const platform::ErrorException&) {
    return {};
  }
  const auto data = platform::FileManager::contentsOfFile(folder / (key + kArchiveExtension));
  if (!data)
    return {};
  // An archive that does not unarchive to a string also yields the empty text.
  return platform::KeyedUnarchiver::unarchivedString(*data).value_or(std::string());
}

} // namespace velnor
