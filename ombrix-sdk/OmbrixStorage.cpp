/*
 * Keeps the push client's state across launches in the shared standard defaults store, one fixed
 * key per item. Every setter or clear writes to the store and flushes it at once, and every getter
 * reads the store directly, so nothing is cached between calls. The constructor records the
 * running SDK version before any other call, so getSavedSDKVersion matches that version once an
 * instance exists. The configuration is stored as JSON bytes. The status summary is built from the
 * other getters, including the installation-id getter, which may create and store a new
 * identifier.
 */
#include "ombrix-sdk/OmbrixStorage.h"

#include "ombrix-sdk/OmbrixLogger.h"
#include "ombrix-sdk/OmbrixManager.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/UUID.h"

namespace ombrix {
namespace {

// Placeholder written into the status summary when no update time or SDK version is stored.
constexpr const char* kNone = "无";

// Copies the encoded JSON characters byte for byte into Data, with no terminator added.
platform::Data dataOf(const std::string& text) {
  return platform::Data{std::vector<std::uint8_t>(text.begin(), text.end())};
}

} // namespace

// Every instance binds the same standard store, so all instances share one set of stored values.
OmbrixStorage::OmbrixStorage() : userDefaults_(platform::UserDefaults::standard()) {
  checkSDKVersionUpdate();
}

// An equal stored version returns before any write. When nothing is stored, the change line logs
// the unknown placeholder as the old version and is followed by the first-install line.
void OmbrixStorage::checkSDKVersionUpdate() {
  const std::string current(OmbrixManager::sdkVersion);
  const auto stored = userDefaults_.string(Keys::sdkVersion);
  if (stored && *stored == current)
    return;
  OmbrixLogger::info("SDK版本更新: " + stored.value_or("未知") + " -> " + current);
  userDefaults_.set(Keys::sdkVersion, current);
  userDefaults_.synchronize();
  if (!stored)
    OmbrixLogger::info("首次安装SDK");
}

// When encoding fails, the previously stored configuration is left in place.
void OmbrixStorage::saveConfig(const OmbrixConfig& config) {
  auto encoded = encodeJSON(config);
  if (!encoded) {
    OmbrixLogger::error("保存配置失败: " + encoded.error().description);
    return;
  }
  userDefaults_.set(Keys::config, dataOf(*encoded));
  userDefaults_.synchronize();
  OmbrixLogger::debug("配置信息已保存");
}

// Undecodable bytes stay in the store, so every read fails and logs again until a save or a clear.
std::optional<OmbrixConfig> OmbrixStorage::getConfig() {
  const auto data = userDefaults_.data(Keys::config);
  if (!data)
    return std::nullopt;
  auto config = decodeJSON<OmbrixConfig>(*data);
  if (!config) {
    OmbrixLogger::error("读取配置失败: " + config.error().description);
    return std::nullopt;
  }
  return std::move(config).value();
}

void OmbrixStorage::clearConfig() {
  userDefaults_.remove(Keys::config);
  userDefaults_.synchronize();
}

void OmbrixStorage::saveDeviceToken(const std::string& token) {
  userDefaults_.set(Keys::deviceToken, token);
  userDefaults_.synchronize();
  OmbrixLogger::debug("设备token已保存: " + token);
}

std::optional<std::string> OmbrixStorage::getDeviceToken() {
  return userDefaults_.string(Keys::deviceToken);
}

void OmbrixStorage::clearDeviceToken() {
  userDefaults_.remove(Keys::deviceToken);
  userDefaults_.synchronize();
}

void OmbrixStorage::saveDeviceId(const std::string& deviceId) {
  userDefaults_.set(Keys::deviceId, deviceId);
  userDefaults_.synchronize();
  OmbrixLogger::debug("设备ID已保存: " + deviceId);
}

std::optional<std::string> OmbrixStorage::getDeviceId() {
  return userDefaults_.string(Keys::deviceId);
}

void OmbrixStorage::clearDeviceId() {
  userDefaults_.remove(Keys::deviceId);
  userDefaults_.synchronize();
}

void OmbrixStorage::setPushPermissionGranted(bool granted) {
  userDefaults_.set(Keys::pushPermissionGranted, granted);
  userDefaults_.synchronize();
}

bool OmbrixStorage::isPushPermissionGranted() {
  return userDefaults_.boolean(Keys::pushPermissionGranted);
}

void OmbrixStorage::saveLastDeviceUpdateTime() {
  // Stored as seconds since 1970 in a double.
  userDefaults_.set(Keys::lastDeviceUpdate, platform::Date::now().secondsSince1970);
  userDefaults_.synchronize();
}

std::optional<platform::Date> OmbrixStorage::getLastDeviceUpdateTime() {
  const double seconds = userDefaults_.real(Keys::lastDeviceUpdate);
  // Any value that is not strictly positive, NaN included, counts as never updated.
  if (!(seconds > 0))
    return std::nullopt;
  return platform::Date{seconds};
}

bool OmbrixStorage::shouldUpdateDeviceInfo(double intervalHours) {
  const auto last = getLastDeviceUpdateTime();
  if (!last)
    return true;
  // For example, last = 1000 s and now = 8200 s gives 7200 / 3600 = 2 hours, so an interval of 2
  // returns true because the bound is inclusive. A clock set backwards gives negative hours.
  const double hours = (platform::Date::now().secondsSince1970 - last->secondsSince1970) / 3600.0;
  return intervalHours <= hours;
}

std::string OmbrixStorage::getInstallationId() {
  if (auto stored = userDefaults_.string(Keys::installationId))
    return *stored;
  // A new random identifier is stored and flushed, so later calls return it.
  auto identifier = platform::UUID().uuidString();
  userDefaults_.set(Keys::installationId, identifier);
  userDefaults_.synchronize();
  OmbrixLogger::debug("生成新的安装标识: " + identifier);
  return identifier;
}

std::optional<std::string> OmbrixStorage::getSavedSDKVersion() {
  return userDefaults_.string(Keys::sdkVersion);
}

void OmbrixStorage::clearAllData() {
  // The badge count is absent from this list, so it survives. Removing the version makes the next
  // construction log a first install.
  for (const char* key :
       {Keys::config, Keys::deviceToken, Keys::deviceId, Keys::pushPermissionGranted,
        Keys::lastDeviceUpdate, Keys::installationId, Keys::sdkVersion})
    userDefaults_.remove(key);
  userDefaults_.synchronize();
  OmbrixLogger::info("已清除所有本地数据");
}

void OmbrixStorage::clearDeviceData() {
  // Configuration, installation id, version and badge count are kept.
  for (const char* key :
       {Keys::deviceToken, Keys::deviceId, Keys::pushPermissionGranted, Keys::lastDeviceUpdate})
    userDefaults_.remove(key);
  userDefaults_.synchronize();
  OmbrixLogger::info("已清除设备相关数据");
}

platform::Dictionary OmbrixStorage::getStorageStatus() {
  platform::Dictionary status;
  // A corrupt stored configuration logs a decode error here and reports false.
  status.set("hasConfig", getConfig().has_value());
  status.set("hasDeviceToken", getDeviceToken().has_value());
  status.set("hasDeviceId", getDeviceId().has_value());
  status.set("pushPermissionGranted", isPushPermissionGranted());
  const auto last = getLastDeviceUpdateTime();
  status.set("lastDeviceUpdate",
             last ? platform::DateFormatter::defaultDescription(*last) : std::string(kNone));
  // When no identifier is stored, this creates and stores one, so building the summary can write
  // to the store.
  status.set("installationId", getInstallationId());
  status.set("sdkVersion", getSavedSDKVersion().value_or(kNone));
  return status;
}

void OmbrixStorage::printStorageStatus() {
  OmbrixLogger::debug("存储状态: " + platform::describe(platform::Value(getStorageStatus())));
}

void OmbrixStorage::saveBadgeCount(std::int64_t count) {
  userDefaults_.set(Keys::badgeCount, count);
  userDefaults_.synchronize();
  OmbrixLogger::debug("角标数字已保存: " + std::to_string(count));
}

std::int64_t OmbrixStorage::getBadgeCount() {
  return userDefaults_.integer(Keys::badgeCount);
}

void OmbrixStorage::clearBadgeCount() {
  userDefaults_.remove(Keys::badgeCount);
  userDefaults_.synchronize();
  OmbrixLogger::debug("已清除保存的角标数字");
}

} // namespace ombrix
