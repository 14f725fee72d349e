#pragma once

#include "platform/foundation/Value.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace platform {

/// The defaults store: a key-value store kept in memory and persisted as a binary property list.
/// Safe to use from any thread. Every change is appended at once to a journal beside the file,
/// through the page cache, so it survives the process being killed at any moment after the call;
/// the file itself is written (atomically, and flushed to the device) on `synchronize()`, shortly
/// after a change, and by the app's end (`flushAll`), and a journal left by a killed process (or
/// one that ended without the app's end) is laid over
/// the file when it is next loaded. Files are written with mode 0600 in folders of mode 0700.
class UserDefaults {
public:
  /// The standard store: `Sandbox::preferencesFolder()/<main bundle identifier>.plist`, or
  /// "standard.plist" there when the main bundle has no identifier. One object for the whole
  /// process; its file is chosen at first use and again at `resetForTesting`.
  static UserDefaults& standard();
  /// The suite named `name`. For an app group the device has a container for, the suite lives in
  /// the container's `Library/Preferences/<name>.plist`; else beside the standard store. Absent for
  /// a name that is empty, equals the bundle identifier, or cannot be a file name. An app group has
  /// a container when the folder `Sandbox::dataRoot()/AppGroups/<name>` exists. Suites of the
  /// same name (and place) are one shared object.
  static std::shared_ptr<UserDefaults> suite(const std::string& name);
  /// Writes every store with unsaved changes; called by the app's end.
  static void flushAll();
  /// Writes pending changes, then forgets every loaded store so the next use reads the files
  /// afresh (tests, after changing the data root or the main bundle): the standard store moves
  /// to the file for the current data root and bundle identifier, and `suite` hands out new
  /// objects.
  static void resetForTesting();

  explicit UserDefaults(std::filesystem::path file);
  ~UserDefaults();
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

  std::optional<Value> object(const std::string& key) const;
  /// Typed reads: absent when the key is missing or holds another kind.
  std::optional<std::string> string(const std::string& key) const;
  std::optional<Dictionary> dictionary(const std::string& key) const;
  std::optional<Array> array(const std::string& key) const;
  std::optional<Data> data(const std::string& key) const;
  /// Numeric reads with the platform's coercions: false / 0 when missing or not convertible.
  bool boolean(const std::string& key) const;
  std::int64_t integer(const std::string& key) const;
  double real(const std::string& key) const;

  /// Stores `value` under `key`; null removes the key. What a property list cannot hold is left
  /// out: null items of arrays, and dictionary entries with a null value or a key that is not a
  /// text. Texts and keys are kept whole, whatever bytes they hold (a NUL character included).
  void set(const std::string& key, Value value);
  void remove(const std::string& key);
  /// Writes unsaved changes now and re-reads changes other processes made; false when the write
  /// failed.
  bool synchronize();

  const std::filesystem::path& file() const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

} // namespace platform
