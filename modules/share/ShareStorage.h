#pragma once

#include "platform/foundation/Error.h"

#include <filesystem>
#include <map>
#include <set>
#include <string>

namespace velnor {

/// The settings hand-off to the share extension through the app group. Each allowed setting is
/// stored twice: as a text in the app group's defaults suite, and as a keyed archive
/// "<key>.archive" in the folder "share" of the app group's container, which the extension (a
/// separate program) reads.
class ShareStorage {
public:
  ShareStorage() = delete;

  /// The app group: "VelnorAppGroup" of the app package's Info.plist when that is a text (an empty
  /// one too), else "group.im.velnor". Worked out once per process, on first use.
  static std::string appGroup();
  /// The settings that may be written and read: "language", "chatList", "upLoadUrl",
  /// "fileUpLoadUrl".
  static const std::set<std::string>& keys();

  /// Stores every allowed entry of `settings` in the suite and as its archive file; other keys
  /// are skipped. Throws `platform::ErrorException`: the share error when the app has no
  /// container for the group (nothing is written), or the platform's error when creating the
  /// folder, archiving or writing a file fails. An entry whose file cannot be written keeps its
  /// new suite value but no new file; one the archiver refuses (a text that is not UTF-8) gets
  /// neither; the entries before it are complete, the ones after it untouched.
  static void write(const std::map<std::string, std::string>& settings);
  /// The stored text of an allowed `key`: from the suite, else from its archive file; the empty
  /// text when there is none or the key is not allowed. Never throws.
  static std::string read(const std::string& key);

  /// The error for a missing app group container: domain "VelnorShare", code 1.
  static platform::Error shareError();

  /// Forgets the app group worked out so far, so the next use reads Info.plist again (tests).
  static void resetForTesting();

private:
  /// The folder "share" in the app group's container; throws the share error without one.
  static std::filesystem::path sharedDirectory();
};

} // namespace velnor
