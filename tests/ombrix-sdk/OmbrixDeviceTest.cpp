/*
 * Tests how OmbrixDevice builds the record it reports about the device and app, and the JSON form
 * of the DeviceInfo, ScreenInfo and MemoryInfo records. Each fixture test runs against a
 * TemporaryDevice whose Info.plist and provisioning profile the test writes. TearDown resets the
 * shared current platform device, so a model or system version set in one test does not reach the
 * next. InspectableDevice makes the inner steps public, so each step can be checked on its own and
 * also against getCurrentDeviceInfo, which must give the same value.
 */
#include "ombrix-sdk/OmbrixDevice.h"

#include "platform/application/Device.h"
#include "platform/application/Screen.h"
#include "tests/ombrix-sdk/SdkTestSupport.h"

#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ombrix {
namespace {

using ::testing::MatchesRegex;

/// Exposes the description's inner steps.
class InspectableDevice : public OmbrixDevice {
public:
  using OmbrixDevice::appVersion;
  using OmbrixDevice::bundleIdentifier;
  using OmbrixDevice::deviceModelName;
  using OmbrixDevice::isValidPushEnvironment;
  using OmbrixDevice::mapToDeviceName;
  using OmbrixDevice::pushEnvironment;
  using OmbrixDevice::userAgent;
};

/// The model name this machine's `uname` gives.
std::string thisMachinesModelName() {
  // Expected model names are derived from the running machine rather than fixed, because they
  // depend on where the tests run; the result of machine() is ignored here but asserted in
  // ModelNameOnThisMachineComesFromUname.
  std::string machine;
  platform::Device::machine(machine);
  return InspectableDevice().mapToDeviceName(machine);
}

class OmbrixDeviceTest : public ::testing::Test {
protected:
  // setModel and setSystemVersion change the shared current device rather than the fixture's
  // temporary one, so the change is undone after every test.
  void TearDown() override { platform::Device::current().resetForTesting(); }

  /// Installs an Info.plist made of the package's identifier and `entries`.
  void setInfo(const platform::Dictionary& entries) {
    // The default entries supply the bundle identifier that CurrentDeviceInfoGathersNineTexts
    // expects, so a test only lists the keys it cares about.
    auto info = testing::TemporaryDevice::defaultInfo();
    for (const auto& [key, value] : entries)
      info.set(key, value);
    device_.setInfo(info);
  }

  testing::TemporaryDevice device_;
  InspectableDevice subject_;
};

/// A profile in the shape of the real one: signature bytes around an XML property list.
std::string profileWith(const std::string& plistBody) {
  // Both byte runs contain a NUL byte, so each std::string is built with an explicit length; a
  // plain C-string constructor would stop at the first NUL. The reader therefore has to find the
  // property list inside non-text bytes.
  std::string bytes("\x30\x82\x0B\x2A\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x07\x02\xA0\x00\xFF", 18);
  bytes += "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>";
  bytes += plistBody;
  bytes += "</dict></plist>";
  bytes += std::string("\x00\x80\xE9\xFE", 4);
  return bytes;
}

// An absent infoValue means Info.plist has no aps-environment key, and an absent profile means no
// embedded.mobileprovision file is written.
struct EnvironmentRow {
  const char* what;
  std::optional<platform::Value> infoValue;
  std::optional<std::string> profile;
  const char* expected;
};

TEST_F(OmbrixDeviceTest, PushEnvironmentFromInfoPlistThenProfileThenDevelopment) {
  const std::string key = "<key>Entitlements</key><dict><key>aps-environment</key>";
  // The rows trace the order of precedence. A valid Info.plist text wins even over a profile that
  // says otherwise. Any other Info.plist value, whether a number, another word or another case, is
  // passed over, and the profile is searched next. A development string anywhere in the profile
  // beats production under the key. A production string without the key, or the key without either
  // value, counts as nothing, and development is the fallback.
  const EnvironmentRow rows[] = {
      {"nothing at all", std::nullopt, std::nullopt, "development"},
      {"Info.plist production", platform::Value("production"),
       profileWith(key + "<string>development</string></dict>"), "production"},
      {"Info.plist development", platform::Value("development"), std::nullopt, "development"},
      {"invalid text falls through", platform::Value("staging"),
       profileWith(key + "<string>production</string></dict>"), "production"},
      {"a number falls through", platform::Value(1),
       profileWith(key + "<string>production</string></dict>"), "production"},
      {"upper case is not valid", platform::Value("Production"), std::nullopt, "development"},
      {"profile says production", std::nullopt,
       profileWith(key + "<string>production</string></dict>"), "production"},
      {"profile with both says development", std::nullopt,
       profileWith(key + "<string>production</string></dict><key>x</key>"
                         "<string>development</string>"),
       "development"},
      {"production without the key", std::nullopt,
       profileWith("<key>other</key><string>production</string>"), "development"},
      {"key without either value", std::nullopt, profileWith(key + "<string>x</string></dict>"),
       "development"},
  };
  for (const auto& row : rows) {
    platform::Dictionary entries;
    if (row.infoValue)
      entries.set("aps-environment", *row.infoValue);
    setInfo(entries);
    // All rows share one fixture, so the profile left by an earlier row must go; removing a file
    // that does not exist just returns false.
    std::filesystem::remove(device_.packagePath() / "embedded.mobileprovision");
    if (row.profile)
      device_.writeProvisioningProfile(*row.profile);
    EXPECT_EQ(subject_.pushEnvironment(), row.expected) << row.what;
    // The full record must carry the same environment as the inner step for every row.
    EXPECT_EQ(subject_.getCurrentDeviceInfo().pushEnvironment, row.expected) << row.what;
  }
}

TEST_F(OmbrixDeviceTest, UnreadableProfileGivesDevelopment) {
  // A directory in the profile's place cannot be read as a file, and the lookup must fall back to
  // development instead of failing.
  std::filesystem::create_directory(device_.packagePath() / "embedded.mobileprovision");
  EXPECT_EQ(subject_.pushEnvironment(), "development");
}

// Only an exact match counts: a trailing space and the empty text are rejected, just as the
// upper-case row above is.
TEST_F(OmbrixDeviceTest, ValidPushEnvironmentsAreExactlyTwoTexts) {
  EXPECT_TRUE(subject_.isValidPushEnvironment("development"));
  EXPECT_TRUE(subject_.isValidPushEnvironment("production"));
  EXPECT_FALSE(subject_.isValidPushEnvironment("production "));
  EXPECT_FALSE(subject_.isValidPushEnvironment(""));
}

struct ModelRow {
  const char* identifier;
  const char* name;
};

TEST_F(OmbrixDeviceTest, MachineIdentifiersMapToMarketingNames) {
  // Lookup is an exact string match, and several identifiers share one name. Anything else,
  // including a different case, a trailing space or a missing comma part, comes back unchanged
  // rather than as an error.
  const ModelRow rows[] = {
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
      // Not in the table, or not written exactly: returned unchanged.
      {"iPhone13,2", "iPhone13,2"},
      {"iphone15,4", "iphone15,4"},
      {"iPhone15,4 ", "iPhone15,4 "},
      {"iPad14", "iPad14"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(subject_.mapToDeviceName(row.identifier), row.name) << row.identifier;
}

TEST_F(OmbrixDeviceTest, SimulatorAndEmptyIdentifiersGiveTheGenericModel) {
  // Simulator architectures and the empty identifier give the platform's generic model, set here
  // so the expected text is known.
  platform::Device::current().setModel("iPad");
  for (const auto* identifier : {"x86_64", "arm64", ""})
    EXPECT_EQ(subject_.mapToDeviceName(identifier), "iPad") << identifier;
}

TEST_F(OmbrixDeviceTest, ModelNameOnThisMachineComesFromUname) {
  std::string machine;
  ASSERT_TRUE(platform::Device::machine(machine));
  EXPECT_EQ(subject_.deviceModelName(), subject_.mapToDeviceName(machine));
  // On an x86_64 machine the mapping falls to the generic model, so changing that model must
  // change deviceModelName; other machines skip this check.
  if (machine == "x86_64") {
    platform::Device::current().setModel("iPhone");
    EXPECT_EQ(subject_.deviceModelName(), "iPhone");
  }
}

struct VersionRow {
  std::optional<platform::Value> shortVersion;
  std::optional<platform::Value> build;
  const char* expected;
};

TEST_F(OmbrixDeviceTest, AppVersionIsShortVersionAndBuild) {
  // Each part defaults on its own: the short version to 1.0 and the build to 1. A non-text value
  // counts as absent, so a row with only 2.3.1 gives 2.3.1 (1), and two numbers give 1.0 (1).
  const VersionRow rows[] = {
      {platform::Value("2.3.1"), platform::Value("45"), "2.3.1 (45)"},
      {platform::Value("2.3.1"), std::nullopt, "2.3.1 (1)"},
      {std::nullopt, platform::Value("9"), "1.0 (9)"},
      {std::nullopt, std::nullopt, "1.0 (1)"},
      {platform::Value(2), platform::Value(7), "1.0 (1)"},
  };
  for (const auto& row : rows) {
    platform::Dictionary entries;
    if (row.shortVersion)
      entries.set("CFBundleShortVersionString", *row.shortVersion);
    if (row.build)
      entries.set("CFBundleVersion", *row.build);
    setInfo(entries);
    EXPECT_EQ(subject_.appVersion(), row.expected);
  }
}

struct AgentRow {
  std::optional<platform::Value> displayName;
  std::optional<platform::Value> name;
  const char* appName;
};

TEST_F(OmbrixDeviceTest, UserAgentNamesAppVersionSystemAndModel) {
  platform::Device::current().setSystemVersion("17.4");
  // The format is name/version (build) (iOS system; model). The name is CFBundleDisplayName when
  // it is text, else CFBundleName, else Unknown, so a numeric display name is skipped like a
  // missing one.
  const AgentRow rows[] = {
      {platform::Value("Velnor"), platform::Value("VelnorApp"), "Velnor"},
      {std::nullopt, platform::Value("VelnorApp"), "VelnorApp"},
      {platform::Value(5), platform::Value("VelnorApp"), "VelnorApp"},
      {std::nullopt, std::nullopt, "Unknown"},
  };
  for (const auto& row : rows) {
    // Version and build are fixed, so only the app name varies across rows.
    platform::Dictionary entries{{"CFBundleShortVersionString", "3.0"}, {"CFBundleVersion", "12"}};
    if (row.displayName)
      entries.set("CFBundleDisplayName", *row.displayName);
    if (row.name)
      entries.set("CFBundleName", *row.name);
    setInfo(entries);
    EXPECT_EQ(subject_.userAgent(),
              std::string(row.appName) + "/3.0 (12) (iOS 17.4; " + thisMachinesModelName() + ")");
  }
}

TEST_F(OmbrixDeviceTest, CurrentDeviceInfoGathersNineTexts) {
  platform::Device::current().setSystemVersion("18.1");
  setInfo({{"CFBundleDisplayName", "Velnor"},
           {"CFBundleShortVersionString", "1.2"},
           {"CFBundleVersion", "3"},
           {"aps-environment", "production"}});
  // Platform, channel and brand are fixed texts; the other six come from the steps tested above.
  const auto info = subject_.getCurrentDeviceInfo();
  EXPECT_EQ(info.platform, "ios");
  EXPECT_EQ(info.channel, "apns");
  EXPECT_EQ(info.pushEnvironment, "production");
  EXPECT_EQ(info.bundleId, "com.example.ombrix-test");
  EXPECT_EQ(info.brand, "Apple");
  EXPECT_EQ(info.model, thisMachinesModelName());
  EXPECT_EQ(info.systemVersion, "18.1");
  EXPECT_EQ(info.appVersion, "1.2 (3)");
  EXPECT_EQ(info.userAgent, "Velnor/1.2 (3) (iOS 18.1; " + thisMachinesModelName() + ")");
}

TEST_F(OmbrixDeviceTest, MissingBundleIdentifierIsTheEmptyText) {
  // Calling device_.setInfo directly bypasses the fixture's defaults, so this Info.plist has no
  // identifier at all; the result is the empty text, not a failure.
  device_.setInfo({{"CFBundleName", "X"}});
  EXPECT_EQ(subject_.bundleIdentifier(), "");
  EXPECT_EQ(subject_.getCurrentDeviceInfo().bundleId, "");
}

TEST_F(OmbrixDeviceTest, DeviceIdentifierIsTheStableVendorIdentifier) {
  const auto identifier = subject_.getDeviceIdentifier();
  // Upper-case hexadecimal in groups of 8-4-4-4-12, and a second call must return the same text.
  EXPECT_THAT(identifier,
              MatchesRegex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}"));
  EXPECT_EQ(subject_.getDeviceIdentifier(), identifier);
}

TEST_F(OmbrixDeviceTest, ScreenSizeIsPointsTimesScaleTruncated) {
  const auto screen = platform::Screen::mainScreen();
  // The main screen is shared, so its state is saved and restored right after the read, before
  // later tests see it.
  const auto saved = *screen;
  screen->bounds.size = {187.5, 400.4};
  screen->scale = 3.0;
  const auto info = subject_.getScreenInfo();
  *screen = saved;
  // Pixels are points times scale, truncated: 187.5 × 3 = 562.5 gives 562, and 400.4 × 3 = 1201.2
  // gives 1201.
  EXPECT_EQ(info.width, 562);
  EXPECT_EQ(info.height, 1201);
  EXPECT_EQ(info.scale, 3.0);
}

TEST_F(OmbrixDeviceTest, MemoryIsReportedInWholeMebibytes) {
  const auto info = subject_.getMemoryInfo();
  // The total is physical bytes divided by 1024 twice, with integer division dropping any
  // remainder; used memory must be positive and below the total.
  EXPECT_EQ(info.totalMemory,
            static_cast<std::int64_t>(platform::Device::physicalMemory() / 1024 / 1024));
  EXPECT_GT(info.totalMemory, 0);
  EXPECT_GT(info.usedMemory, 0);
  EXPECT_LT(info.usedMemory, info.totalMemory);
}

TEST_F(OmbrixDeviceTest, NetworkStatusIsAlwaysUnknown) {
  EXPECT_EQ(subject_.getNetworkStatus(), "unknown");
}

TEST(DeviceRecordsJSONTest, DeviceInfoRoundTripsAndRequiresEveryKey) {
  // Keys are snake_case in field order. An empty model is still written as a key, and decoding
  // fails when any key is missing or holds a non-text value.
  const DeviceInfo info{"ios", "apns", "development", "b", "Apple", "", "17.5", "1.0 (1)", "ua"};
  const auto text = *encodeJSON(info);
  EXPECT_EQ(text, R"js({"platform":"ios","channel":"apns","push_environment":"development",)js"
                  R"js("bundle_id":"b","brand":"Apple","model":"","system_version":"17.5",)js"
                  R"js("app_version":"1.0 (1)","user_agent":"ua"})js");
  EXPECT_EQ(*decodeJSON<DeviceInfo>(text), info);

  auto withoutAgent = info.toJSON();
  withoutAgent.as_object().erase("user_agent");
  EXPECT_FALSE(DeviceInfo::fromJSON(withoutAgent));
  auto numberModel = info.toJSON();
  numberModel.as_object()["model"] = 5;
  EXPECT_FALSE(DeviceInfo::fromJSON(numberModel));
}

TEST(DeviceRecordsJSONTest, ScreenAndMemoryRecords) {
  const ScreenInfo screen{1170, 2532, 3.0};
  EXPECT_EQ(*decodeJSON<ScreenInfo>(*encodeJSON(screen)), screen);
  // Scale accepts the integer 2 as 2.0, but width and height must be integers: a quoted number or
  // 1.5 is rejected.
  EXPECT_EQ(*decodeJSON<ScreenInfo>(R"({"width":1,"height":2,"scale":2})"),
            (ScreenInfo{1, 2, 2.0}));
  EXPECT_FALSE(decodeJSON<ScreenInfo>(R"({"width":"1170","height":2532,"scale":3})"));
  EXPECT_FALSE(decodeJSON<ScreenInfo>(R"({"width":1.5,"height":2532,"scale":3})"));
  EXPECT_FALSE(decodeJSON<ScreenInfo>(R"({"width":1,"height":2,"scale":"3"})"));

  const MemoryInfo memory{7900, 120};
  EXPECT_EQ(*encodeJSON(memory), R"({"total_memory":7900,"used_memory":120})");
  EXPECT_EQ(*decodeJSON<MemoryInfo>(*encodeJSON(memory)), memory);
  // A missing used_memory fails, and a total beyond the int64 range is rejected rather than
  // wrapped.
  EXPECT_FALSE(decodeJSON<MemoryInfo>(R"({"total_memory":7900})"));
  EXPECT_FALSE(decodeJSON<MemoryInfo>(R"({"total_memory":18446744073709551615,"used_memory":1})"));
}

} // namespace
} // namespace ombrix
