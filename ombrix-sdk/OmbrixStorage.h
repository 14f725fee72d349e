#pragma once

#include "ombrix-sdk/OmbrixConfig.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/foundation/Value.h"

#include <cstdint>
#include <optional>
#include <string>

namespace ombrix {

/// The push client's state across launches, kept in the standard defaults store. Caches nothing:
/// every operation reads or writes the store at once, and every write or removal is flushed.
/// The class calls its own operations virtually, so a subclass that overrides a getter changes
/// the summaries built from it too.
class OmbrixStorage {
public:
  struct Keys {
    static constexpr const char* config = "OmbrixSDK.Config";
    static constexpr const char* deviceToken = "OmbrixSDK.DeviceToken";
    static constexpr const char* deviceId = "OmbrixSDK.DeviceId";
    static constexpr const char* pushPermissionGranted = "OmbrixSDK.PushPermissionGranted";
    static constexpr const char* lastDeviceUpdate = "OmbrixSDK.LastDeviceUpdate";
    static constexpr const char* installationId = "OmbrixSDK.InstallationId";
    static constexpr const char* sdkVersion = "OmbrixSDK.SDKVersion";
    static constexpr const char* badgeCount = "OmbrixSDK.BadgeCount";
  };

  /// Records the client version in the store, logging a change or a first installation.
  OmbrixStorage();
  virtual ~OmbrixStorage() = default;
  OmbrixStorage(const OmbrixStorage&) = delete;
  OmbrixStorage& operator=(const OmbrixStorage&) = delete;

  virtual void saveConfig(const OmbrixConfig& config);
  /// Absent when nothing is stored or the stored data does not decode (logged).
  [[nodiscard]] virtual std::optional<OmbrixConfig> getConfig();
  virtual void clearConfig();

  virtual void saveDeviceToken(const std::string& token);
  virtual std::optional<std::string> getDeviceToken();
  virtual void clearDeviceToken();

  virtual void saveDeviceId(const std::string& deviceId);
  virtual std::optional<std::string> getDeviceId();
  virtual void clearDeviceId();

  virtual void setPushPermissionGranted(bool granted);
  /// False when nothing is stored.
  virtual bool isPushPermissionGranted();

  /// Stores the current time.
  virtual void saveLastDeviceUpdateTime();
  /// Absent unless a time after 1970 is stored.
  virtual std::optional<platform::Date> getLastDeviceUpdateTime();
  /// True when no update time is stored or at least `intervalHours` have passed since it.
  virtual bool shouldUpdateDeviceInfo(double intervalHours);

  /// The installation's random identifier, created and stored on first read.
  virtual std::string getInstallationId();
  virtual std::optional<std::string> getSavedSDKVersion();

  /// Removes configuration, token, device id, permission, update time, installation id and
  /// recorded version (the badge count stays).
  virtual void clearAllData();
  /// Removes token, device id, permission and update time.
  virtual void clearDeviceData();

  /// A diagnostic summary with seven entries: hasConfig, hasDeviceToken, hasDeviceId,
  /// pushPermissionGranted, lastDeviceUpdate, installationId, sdkVersion.
  virtual platform::Dictionary getStorageStatus();
  virtual void printStorageStatus();

  virtual void saveBadgeCount(std::int64_t count);
  /// 0 when nothing is stored.
  virtual std::int64_t getBadgeCount();
  virtual void clearBadgeCount();

protected:
  platform::UserDefaults& userDefaults() { return userDefaults_; }

private:
  void checkSDKVersionUpdate();

  platform::UserDefaults& userDefaults_;
};

} // namespace ombrix
