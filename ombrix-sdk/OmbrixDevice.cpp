/*
 * Gathers a description of the device and the app from the main bundle's Info.plist, the embedded
 * provisioning profile and the platform's device, screen and memory queries, and converts the
 * three info records to and from JSON. The OmbrixDevice queries keep nothing between calls.
 * getCurrentDeviceInfo fills a DeviceInfo by calling the protected helpers in turn, and userAgent
 * calls appVersion and deviceModelName again to build its text. Each record's JSON form comes from
 * one field tuple, which serves both encoding and decoding, so a key added to a tuple is written
 * and required at once.
 */
#include "ombrix-sdk/OmbrixDevice.h"

#include "ombrix-sdk/JSONField.h"
#include "platform/application/Device.h"
#include "platform/application/Screen.h"
#include "platform/bundle/Bundle.h"
#include "platform/foundation/UUID.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <tuple>
#include <utility>

namespace ombrix {
namespace {

/// The Info.plist value for `key` when it is a text.
std::optional<std::string> infoText(const std::string& key) {
  // An absent key yields nothing, and so does a present value that is not text, such as a number,
  // so callers fall back to their own defaults in both cases.
  auto value = platform::Bundle::main().objectForInfoDictionaryKey(key);
  if (!value)
    return std::nullopt;
  if (const auto* text = value->asText())
    return *text;
  return std::nullopt;
}

/// The whole file read as ISO Latin-1 text. Every byte is one character of the same code, so the
/// bytes themselves serve for the ASCII substring tests made on it.
std::optional<std::string> readLatin1File(const std::filesystem::path& path) {
  // The unique_ptr closes the file on every return path, including the early return on a read
  // error.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                       &std::fclose);
  if (!file)
    return std::nullopt;
  std::string bytes;
  std::array<char, 16384> buffer{};
  std::size_t count = 0;
  // Reads in 16 KiB chunks until fread returns 0, which happens both at end of file and on a read
  // error; ferror below tells the two apart.
  while ((count = std::fread(buffer.data(), 1, buffer.size(), file.get())) > 0)
    bytes.append(buffer.data(), count);
  // On a read error the partial content is discarded, so a caller never scans a truncated profile.
  if (std::ferror(file.get()))
    return std::nullopt;
  return bytes;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

/// `value` truncated toward zero, held inside the 64-bit range (0 for a non-number).
std::int64_t truncatedInteger(double value) {
  // NaN compares false with every bound, so it has to be caught before the range checks, and
  // casting it would be undefined.
  if (std::isnan(value))
    return 0;
  // 2^63 is one past the int64 maximum, so values >= it clamp to max. -2^63 equals the minimum
  // exactly, so only values strictly below it clamp. For example, 1e19 gives max and -3.7 gives
  // -3.
  constexpr double limit = 9223372036854775808.0; // 2^63
  if (value >= limit)
    return std::numeric_limits<std::int64_t>::max();
  if (value < -limit)
    return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

// Each division floors, so 3,221,225,472 bytes gives 3072 and anything under 1 MiB gives 0. The
// quotient is below 2^44, so the cast cannot overflow.
std::int64_t mebibytes(std::uint64_t bytes) {
  return static_cast<std::int64_t>(bytes / 1024 / 1024);
}

using ModelEntry = std::pair<std::string_view, std::string_view>;

// Matched exactly and case-sensitively by mapToDeviceName, and several identifiers share one name.
constexpr std::array<ModelEntry, 26> kModelNames = {{
    {"iPhone14,7", "iPhone 14"},
    {"iPhone14,8", "iPhone 14 Plus"},
    {"iPhone15,2", "iPhone 14 Pro"},
    {"iPhone15,3", "iPhone 14 Pro Max"},
    {"iPhone15,4", "iPhone 15"},
    {"iPhone15,5", "iPhone 15 Plus"},
    {"iPhone16,1", "iPhone 15 Pro"},
    {"iPhone16,2", "iPhone 15 Pro Max"},
    {"iPhone17,3", "iPhone 16"},
    {"iPhone17,4", "iPhone 16 Plus"},
    {"iPhone17,1", "iPhone 16 Pro"},
    {"iPhone17,2", "iPhone 16 Pro Max"},
    {"iPad13,18", "iPad (10th generation)"},
    {"iPad13,19", "iPad (10th generation)"},
    {"iPad14,3", "iPad Pro (11-inch) (4th generation)"},
    {"iPad14,4", "iPad Pro (11-inch) (4th generation)"},
    {"iPad14,5", "iPad Pro (12.9-inch) (6th generation)"},
    {"iPad14,6", "iPad Pro (12.9-inch) (6th generation)"},
    {"iPad13,1", "iPad Air (5th generation)"},
    {"iPad13,2", "iPad Air (5th generation)"},
    {"iPad14,8", "iPad Air (11-inch) (M2)"},
    {"iPad14,9", "iPad Air (11-inch) (M2)"},
    {"iPad14,10", "iPad Air (13-inch) (M2)"},
    {"iPad14,11", "iPad Air (13-inch) (M2)"},
    {"iPad14,1", "iPad mini (6th generation)"},
    {"iPad14,2", "iPad mini (6th generation)"},
}};

/// Machine identifiers that stand for the device's generic model: the simulator's and none.
constexpr std::array<std::string_view, 3> kGenericIdentifiers = {"x86_64", "arm64", ""};

// Each record's members in declaration order: the order they are written and read in.

constexpr auto kDeviceInfoFields = std::tuple{
    JSONField("platform", &DeviceInfo::platform),
    JSONField("channel", &DeviceInfo::channel),
    JSONField("push_environment", &DeviceInfo::pushEnvironment),
    JSONField("bundle_id", &DeviceInfo::bundleId),
    JSONField("brand", &DeviceInfo::brand),
    JSONField("model", &DeviceInfo::model),
    JSONField("system_version", &DeviceInfo::systemVersion),
    JSONField("app_version", &DeviceInfo::appVersion),
    JSONField("user_agent", &DeviceInfo::userAgent),
};

constexpr auto kScreenInfoFields = std::tuple{
    JSONField("width", &ScreenInfo::width),
    JSONField("height", &ScreenInfo::height),
    JSONField("scale", &ScreenInfo::scale),
};

constexpr auto kMemoryInfoFields = std::tuple{
    JSONField("total_memory", &MemoryInfo::totalMemory),
    JSONField("used_memory", &MemoryInfo::usedMemory),
};

} // namespace

boost::json::value DeviceInfo::toJSON() const {
  return encodeFields(*this, kDeviceInfoFields);
}

DecodeResult<DeviceInfo> DeviceInfo::fromJSON(const boost::json::value& json) {
  // The type name given to decodeFields appears in every failure description the reader produces
  // for this record.
  return decodeFields(json, "DeviceInfo", kDeviceInfoFields);
}

boost::json::value ScreenInfo::toJSON() const {
  return encodeFields(*this, kScreenInfoFields);
}

DecodeResult<ScreenInfo> ScreenInfo::fromJSON(const boost::json::value& json) {
  return decodeFields(json, "ScreenInfo", kScreenInfoFields);
}

boost::json::value MemoryInfo::toJSON() const {
  return encodeFields(*this, kMemoryInfoFields);
}

DecodeResult<MemoryInfo> MemoryInfo::fromJSON(const boost::json::value& json) {
  return decodeFields(json, "MemoryInfo", kMemoryInfoFields);
}

// platform, channel and brand are fixed. The other six fields are read when this runs, each
// through a virtual helper that a subclass may replace.
DeviceInfo OmbrixDevice::getCurrentDeviceInfo() {
  DeviceInfo info;
  info.platform = "ios";
  info.channel = "apns";
  info.pushEnvironment = pushEnvironment();
  info.bundleId = bundleIdentifier();
  info.brand = "Apple";
  info.model = deviceModelName();
  info.systemVersion = platform::Device::current().systemVersion();
  info.appVersion = appVersion();
  info.userAgent = userAgent();
  return info;
}

std::string OmbrixDevice::bundleIdentifier() {
  return platform::Bundle::main().bundleIdentifier().value_or(std::string());
}

std::string OmbrixDevice::pushEnvironment() {
  // An Info.plist value other than the two accepted words is ignored rather than returned, so the
  // provisioning profile is consulted next.
  if (auto environment = infoText("aps-environment");
      environment && isValidPushEnvironment(*environment))
    return *environment;

  if (auto path = platform::Bundle::main().pathForResource("embedded", "mobileprovision")) {
    if (auto profile = readLatin1File(*path)) {
      // The profile is searched as raw text, not parsed. It must contain the aps-environment key,
      // and development is tested before production, so a profile containing both strings reports
      // development. Nothing checks that the string actually follows the key.
      const bool namesEnvironment = contains(*profile, "<key>aps-environment</key>");
      if (namesEnvironment && contains(*profile, "<string>development</string>"))
        return "development";
      if (namesEnvironment && contains(*profile, "<string>production</string>"))
        return "production";
    }
  }
  // Also reached when the profile is missing or unreadable, or when it names neither value.
  return "development";
}

bool OmbrixDevice::isValidPushEnvironment(std::string_view environment) {
  return environment == "development" || environment == "production";
}

std::string OmbrixDevice::deviceModelName() {
  std::string machine;
  // If the machine query fails, the identifier is emptied, which mapToDeviceName treats as
  // generic.
  if (!platform::Device::machine(machine))
    machine.clear();
  return mapToDeviceName(machine);
}

std::string OmbrixDevice::mapToDeviceName(std::string_view identifier) {
  // Known hardware identifiers are checked first; for example, "iPhone15,2" gives "iPhone 14 Pro".
  for (const auto& [machine, name] : kModelNames)
    if (identifier == machine)
      return std::string(name);
  // Simulator architectures and the empty identifier fall back to the platform's own generic model
  // text.
  for (const auto generic : kGenericIdentifiers)
    if (identifier == generic)
      return platform::Device::current().model();
  // An identifier absent from both tables, such as a newer model's, is returned unchanged.
  return std::string(identifier);
}

std::string OmbrixDevice::appVersion() {
  // Missing or non-text keys take the defaults, so with neither key set the result is "1.0 (1)".
  const auto shortVersion = infoText("CFBundleShortVersionString").value_or("1.0");
  const auto build = infoText("CFBundleVersion").value_or("1");
  return shortVersion + " (" + build + ")";
}

std::string OmbrixDevice::userAgent() {
  // The display name is preferred over the bundle name; the result looks like "Demo/2.3 (45) (iOS
  // 17.0; iPhone 15)".
  auto appName = infoText("CFBundleDisplayName");
  if (!appName)
    appName = infoText("CFBundleName");
  return appName.value_or("Unknown") + "/" + appVersion() + " (iOS " +
         platform::Device::current().systemVersion() + "; " + deviceModelName() + ")";
}

std::string OmbrixDevice::getDeviceIdentifier() {
  if (auto identifier = platform::Device::current().identifierForVendor())
    return *identifier;
  // A fresh UUID is made on every call when the vendor identifier is absent, so two calls then
  // return different values.
  return platform::UUID().uuidString();
}

ScreenInfo OmbrixDevice::getScreenInfo() {
  const auto screen = platform::Screen::mainScreen();
  // Bounds are in points, and multiplying by the scale gives pixels. For example, 393 x 852 points
  // at scale 3 gives 1179 x 2556, and a fractional product is truncated toward zero.
  return ScreenInfo{
      .width = truncatedInteger(screen->bounds.size.width * screen->scale),
      .height = truncatedInteger(screen->bounds.size.height * screen->scale),
      .scale = screen->scale,
  };
}

MemoryInfo OmbrixDevice::getMemoryInfo() {
  // If the resident size cannot be read, usedMemory is 0 rather than the whole record failing.
  const auto resident = platform::Device::residentSize();
  return MemoryInfo{
      .totalMemory = mebibytes(platform::Device::physicalMemory()),
      .usedMemory = resident ? mebibytes(*resident) : 0,
  };
}

std::string OmbrixDevice::getNetworkStatus() {
  return "unknown";
}

} // namespace ombrix
