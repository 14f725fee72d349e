#pragma once

#include "ombrix-sdk/OmbrixJSON.h"

#include <boost/json/value.hpp>
#include <cstdint>
#include <string>
#include <string_view>

namespace ombrix {

/// The device and app as described to the push service: nine texts.
struct DeviceInfo {
  std::string platform;
  std::string channel;
  std::string pushEnvironment;
  std::string bundleId;
  std::string brand;
  std::string model;
  std::string systemVersion;
  std::string appVersion;
  std::string userAgent;

  boost::json::value toJSON() const;
  /// Every key required, each a string.
  [[nodiscard]] static DecodeResult<DeviceInfo> fromJSON(const boost::json::value& json);
  friend bool operator==(const DeviceInfo&, const DeviceInfo&) = default;
};

/// The main screen in pixels.
struct ScreenInfo {
  std::int64_t width = 0;
  std::int64_t height = 0;
  double scale = 0;

  boost::json::value toJSON() const;
  [[nodiscard]] static DecodeResult<ScreenInfo> fromJSON(const boost::json::value& json);
  friend bool operator==(const ScreenInfo&, const ScreenInfo&) = default;
};

/// Physical memory and the process's resident memory, in MiB.
struct MemoryInfo {
  std::int64_t totalMemory = 0;
  std::int64_t usedMemory = 0;

  boost::json::value toJSON() const;
  [[nodiscard]] static DecodeResult<MemoryInfo> fromJSON(const boost::json::value& json);
  friend bool operator==(const MemoryInfo&, const MemoryInfo&) = default;
};

/// Describes the device and the app. Holds no state: every operation reads the platform afresh.
class OmbrixDevice {
public:
  OmbrixDevice() = default;
  virtual ~OmbrixDevice() = default;

  /// "ios", "apns", the push environment, the bundle identifier, "Apple", the model name, the
  /// system version, the app version and the user agent.
  virtual DeviceInfo getCurrentDeviceInfo();
  /// The vendor identifier's text, else a fresh random identifier (not stored).
  virtual std::string getDeviceIdentifier();
  virtual ScreenInfo getScreenInfo();
  virtual MemoryInfo getMemoryInfo();
  /// Always "unknown".
  virtual std::string getNetworkStatus();

protected:
  /// The main bundle's identifier, or the empty text.
  virtual std::string bundleIdentifier();
  /// "development" or "production": the Info.plist's "aps-environment" when valid, else what the
  /// embedded provisioning profile says, else "development".
  virtual std::string pushEnvironment();
  virtual bool isValidPushEnvironment(std::string_view environment);
  /// The marketing name of `uname`'s machine identifier.
  virtual std::string deviceModelName();
  virtual std::string mapToDeviceName(std::string_view identifier);
  /// Short version + " (" + build + ")".
  virtual std::string appVersion();
  /// App name + "/" + app version + " (iOS " + system version + "; " + model name + ")".
  virtual std::string userAgent();
};

} // namespace ombrix
