#pragma once

#include "ombrix-sdk/OmbrixLogger.h"
#include "platform/foundation/Value.h"

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace ombrix::testing {

/// A simulated device for one test: a fresh data root and an app package with the given Info.plist
/// entries, both in a temporary folder that is removed afterwards. The standard defaults store is
/// reloaded so each test starts with an empty one.
class TemporaryDevice {
public:
  explicit TemporaryDevice(const platform::Dictionary& info = defaultInfo());
  ~TemporaryDevice();
  TemporaryDevice(const TemporaryDevice&) = delete;
  TemporaryDevice& operator=(const TemporaryDevice&) = delete;

  /// A bundle identifier and nothing else.
  static platform::Dictionary defaultInfo();

  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& packagePath() const { return package_; }

  /// Replaces the package's Info.plist and makes it the main bundle again.
  void setInfo(const platform::Dictionary& info);
  /// Writes `bytes` as the package's embedded provisioning profile.
  void writeProvisioningProfile(const std::string& bytes);

private:
  std::filesystem::path root_;
  std::filesystem::path package_;
};

/// One message as the logger's callback received it.
struct LoggedMessage {
  OmbrixLogger::LogLevel level;
  std::string message;
  std::string location;
};

/// Records what the logger keeps while it exists, with the console off and the default level;
/// restores the logger's defaults when destroyed.
class LogRecorder {
public:
  explicit LogRecorder(bool console = false);
  ~LogRecorder();
  LogRecorder(const LogRecorder&) = delete;
  LogRecorder& operator=(const LogRecorder&) = delete;

  /// Sets the logger's level (the recorder starts at the default, info).
  void setLevel(OmbrixLogger::LogLevel level);

  std::vector<LoggedMessage> messages() const;
  std::vector<std::string> texts() const;
  void clear();

private:
  mutable std::mutex mutex_;
  std::vector<LoggedMessage> messages_;
};

/// The dictionary in the property-list file at `path` as it is on disk now; empty when there is
/// no such file.
platform::Dictionary readPropertyListFile(const std::filesystem::path& path);

/// Puts the logger's settings back to a new process's defaults.
void resetLoggerToDefaults();

} // namespace ombrix::testing
