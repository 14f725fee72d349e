#include "ombrix-sdk/OmbrixStorage.h"

#include "ombrix-sdk/OmbrixManager.h"
#include "tests/ombrix-sdk/SdkTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace ombrix {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

/// The entry of `dictionary` under the text `key`, or null.
platform::Value entryOf(const platform::Dictionary& dictionary, std::string_view key) {
  const auto* value = dictionary.find(key);
  return value ? *value : platform::Value();
}

class OmbrixStorageTest : public ::testing::Test {
protected:
  platform::UserDefaults& defaults() { return platform::UserDefaults::standard(); }

  /// Reads the store back from its file, as a new launch would.
  void relaunch() { platform::UserDefaults::resetForTesting(); }

  testing::TemporaryDevice device_;
  testing::LogRecorder log_;
};

TEST_F(OmbrixStorageTest, FirstCreationRecordsTheVersionAndLaterOnesStayQuiet) {
  log_.setLevel(OmbrixLogger::LogLevel::verbose);
  OmbrixStorage first;
  EXPECT_THAT(log_.texts(), ElementsAre("SDK版本更新: 未知 -> 1.4.0", "首次安装SDK"));
  EXPECT_EQ(first.getSavedSDKVersion(), "1.4.0");
  log_.clear();
  OmbrixStorage second;
  EXPECT_THAT(log_.messages(), IsEmpty());
  relaunch();
  EXPECT_EQ(defaults().string(OmbrixStorage::Keys::sdkVersion), "1.4.0");
}

TEST_F(OmbrixStorageTest, AnOlderVersionIsReplacedWithOneMessage) {
  defaults().set(OmbrixStorage::Keys::sdkVersion, "1.3.0");
  OmbrixStorage storage;
  EXPECT_THAT(log_.texts(), ElementsAre("SDK版本更新: 1.3.0 -> 1.4.0"));
  EXPECT_EQ(storage.getSavedSDKVersion(), std::string(OmbrixManager::sdkVersion));
}

TEST_F(OmbrixStorageTest, ConfigurationIsStoredAsJSONData) {
  OmbrixStorage storage;
  const OmbrixConfig config("app", "key", "http://localhost:8080/api");
  storage.saveConfig(config);
  relaunch();
  const auto data = defaults().data(OmbrixStorage::Keys::config);
  ASSERT_TRUE(data);
  EXPECT_EQ(
      std::string(data->bytes.begin(), data->bytes.end()),
      R"({"app_id":"app","app_key":"key","base_url":"http://localhost:8080/api","environment":"development"})");
  EXPECT_EQ(storage.getConfig(), config);
  storage.clearConfig();
  EXPECT_EQ(storage.getConfig(), std::nullopt);
}

TEST_F(OmbrixStorageTest, TheFileHoldingTheAppKeyIsReadableByItsOwnerOnly) {
  OmbrixStorage storage;
  storage.saveConfig(OmbrixConfig("app", "key", "https://x.example"));
  struct stat info {};
  ASSERT_EQ(::stat(defaults().file().c_str(), &info), 0) << defaults().file();
  EXPECT_EQ(info.st_mode & 0077, 0u);
  ASSERT_EQ(::stat(defaults().file().parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0077, 0u);
}

TEST_F(OmbrixStorageTest, SavingTheConfigurationNeverLogsTheAppKey) {
  log_.setLevel(OmbrixLogger::LogLevel::verbose);
  OmbrixStorage storage;
  storage.saveConfig(OmbrixConfig("app", "very-secret-key", "https://x.example"));
  (void)storage.getConfig();
  storage.printStorageStatus();
  for (const auto& text : log_.texts())
    EXPECT_THAT(text, ::testing::Not(HasSubstr("very-secret-key")));
}

TEST_F(OmbrixStorageTest, CorruptConfigurationIsReportedAndCountsAsNone) {
  OmbrixStorage storage;
  const std::string corrupt = R"({"app_id":"a","base_url":"u"})";
  defaults().set(OmbrixStorage::Keys::config,
                 platform::Data{std::vector<std::uint8_t>(corrupt.begin(), corrupt.end())});
  log_.clear();
  EXPECT_EQ(storage.getConfig(), std::nullopt);
  const auto messages = log_.messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].level, OmbrixLogger::LogLevel::error);
  EXPECT_THAT(messages[0].message, StartsWith("读取配置失败: "));
  EXPECT_THAT(messages[0].message, HasSubstr("app_key"));
  EXPECT_EQ(entryOf(storage.getStorageStatus(), "hasConfig"), platform::Value(false));
}

TEST_F(OmbrixStorageTest, ConfigurationThatCannotBeEncodedIsNotStored) {
  OmbrixStorage storage;
  storage.saveConfig(OmbrixConfig("app", "key\xFF", "https://x.example"));
  EXPECT_FALSE(defaults().data(OmbrixStorage::Keys::config));
  EXPECT_THAT(log_.texts().back(), StartsWith("保存配置失败: "));
}

TEST_F(OmbrixStorageTest, TokenAndDeviceIdAreStoredLoggedAndCleared) {
  log_.setLevel(OmbrixLogger::LogLevel::debug);
  OmbrixStorage storage;
  log_.clear();
  EXPECT_EQ(storage.getDeviceToken(), std::nullopt);
  storage.saveDeviceToken("a1b2");
  storage.saveDeviceId("42");
  EXPECT_THAT(log_.texts(), ElementsAre("设备token已保存: a1b2", "设备ID已保存: 42"));
  relaunch();
  EXPECT_EQ(storage.getDeviceToken(), "a1b2");
  EXPECT_EQ(storage.getDeviceId(), "42");
  log_.clear();
  storage.clearDeviceToken();
  storage.clearDeviceId();
  EXPECT_THAT(log_.messages(), IsEmpty());
  relaunch();
  EXPECT_EQ(storage.getDeviceToken(), std::nullopt);
  EXPECT_EQ(storage.getDeviceId(), std::nullopt);
}

TEST_F(OmbrixStorageTest, EmptyStoreReadsAsFalseAndZero) {
  OmbrixStorage storage;
  EXPECT_FALSE(storage.isPushPermissionGranted());
  EXPECT_EQ(storage.getBadgeCount(), 0);
  EXPECT_EQ(storage.getLastDeviceUpdateTime(), std::nullopt);
  storage.setPushPermissionGranted(true);
  relaunch();
  EXPECT_TRUE(storage.isPushPermissionGranted());
}

TEST_F(OmbrixStorageTest, UpdateTimeIsStoredAsSecondsSince1970) {
  OmbrixStorage storage;
  const double before = platform::Date::now().secondsSince1970;
  storage.saveLastDeviceUpdateTime();
  relaunch();
  const auto stored = storage.getLastDeviceUpdateTime();
  ASSERT_TRUE(stored);
  EXPECT_GE(stored->secondsSince1970, before);
  EXPECT_LE(stored->secondsSince1970, platform::Date::now().secondsSince1970);
  EXPECT_FALSE(storage.shouldUpdateDeviceInfo(24.0));
}

struct DueRow {
  const char* what;
  std::optional<double> storedOffsetHours; // relative to now; absent stores nothing
  std::optional<double> storedAbsolute;    // stored as it is
  bool due;
};

TEST_F(OmbrixStorageTest, DeviceInfoIsDueAfterTheInterval) {
  OmbrixStorage storage;
  const DueRow rows[] = {
      {"nothing stored", std::nullopt, std::nullopt, true},
      {"zero stored", std::nullopt, 0.0, true},
      {"negative stored", std::nullopt, -5.0, true},
      {"24 hours ago", -24.0, std::nullopt, true},
      {"25 hours ago", -25.0, std::nullopt, true},
      {"23.9 hours ago", -23.9, std::nullopt, false},
      {"clock went back", 1.0, std::nullopt, false},
  };
  for (const auto& row : rows) {
    defaults().remove(OmbrixStorage::Keys::lastDeviceUpdate);
    if (row.storedOffsetHours)
      defaults().set(OmbrixStorage::Keys::lastDeviceUpdate,
                     platform::Date::now().secondsSince1970 + *row.storedOffsetHours * 3600.0);
    if (row.storedAbsolute)
      defaults().set(OmbrixStorage::Keys::lastDeviceUpdate, *row.storedAbsolute);
    EXPECT_EQ(storage.shouldUpdateDeviceInfo(24.0), row.due) << row.what;
  }
}

TEST_F(OmbrixStorageTest, InstallationIdIsCreatedOnceAndKept) {
  log_.setLevel(OmbrixLogger::LogLevel::debug);
  OmbrixStorage storage;
  log_.clear();
  const auto id = storage.getInstallationId();
  EXPECT_THAT(id, MatchesRegex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}"));
  EXPECT_THAT(log_.texts(), ElementsAre("生成新的安装标识: " + id));
  relaunch();
  EXPECT_EQ(storage.getInstallationId(), id);
  EXPECT_EQ(log_.messages().size(), 1u);
}

TEST_F(OmbrixStorageTest, StatusRightAfterTheFirstCreation) {
  OmbrixStorage storage;
  const auto status = storage.getStorageStatus();
  ASSERT_EQ(status.size(), 7u);
  const auto entry = [&](std::string_view key) { return entryOf(status, key); };
  EXPECT_EQ(entry("hasConfig"), platform::Value(false));
  EXPECT_EQ(entry("hasDeviceToken"), platform::Value(false));
  EXPECT_EQ(entry("hasDeviceId"), platform::Value(false));
  EXPECT_EQ(entry("pushPermissionGranted"), platform::Value(false));
  EXPECT_EQ(entry("lastDeviceUpdate"), platform::Value("无"));
  EXPECT_EQ(entry("sdkVersion"), platform::Value("1.4.0"));
  const auto installationId = entry("installationId");
  const auto* id = installationId.asText();
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(id->size(), 36u);
  EXPECT_EQ(defaults().string(OmbrixStorage::Keys::installationId), *id);
}

TEST_F(OmbrixStorageTest, StatusShowsTheUpdateTimeInUTC) {
  OmbrixStorage storage;
  defaults().set(OmbrixStorage::Keys::lastDeviceUpdate, 1700000000.75);
  EXPECT_EQ(entryOf(storage.getStorageStatus(), "lastDeviceUpdate"),
            platform::Value("2023-11-14 22:13:20 +0000"));
}

TEST_F(OmbrixStorageTest, ClearAllDataKeepsTheBadgeCount) {
  OmbrixStorage storage;
  storage.saveConfig(OmbrixConfig("a", "k", "u"));
  storage.saveDeviceToken("t");
  storage.saveDeviceId("1");
  storage.setPushPermissionGranted(true);
  storage.saveLastDeviceUpdateTime();
  (void)storage.getInstallationId();
  storage.saveBadgeCount(5);
  log_.clear();
  storage.clearAllData();
  EXPECT_THAT(log_.texts(), ElementsAre("已清除所有本地数据"));
  relaunch();
  for (const char* key : {OmbrixStorage::Keys::config, OmbrixStorage::Keys::deviceToken,
                          OmbrixStorage::Keys::deviceId, OmbrixStorage::Keys::pushPermissionGranted,
                          OmbrixStorage::Keys::lastDeviceUpdate,
                          OmbrixStorage::Keys::installationId, OmbrixStorage::Keys::sdkVersion})
    EXPECT_FALSE(defaults().object(key)) << key;
  EXPECT_EQ(storage.getBadgeCount(), 5);
  EXPECT_EQ(storage.getSavedSDKVersion(), std::nullopt);
  EXPECT_EQ(entryOf(storage.getStorageStatus(), "sdkVersion"), platform::Value("无"));
  OmbrixStorage next;
  EXPECT_EQ(next.getSavedSDKVersion(), "1.4.0");
}

TEST_F(OmbrixStorageTest, ClearDeviceDataKeepsConfigurationIdentityVersionAndBadge) {
  OmbrixStorage storage;
  storage.saveConfig(OmbrixConfig("a", "k", "u"));
  storage.saveDeviceToken("t");
  storage.saveDeviceId("1");
  storage.setPushPermissionGranted(true);
  storage.saveLastDeviceUpdateTime();
  const auto id = storage.getInstallationId();
  storage.saveBadgeCount(3);
  log_.clear();
  storage.clearDeviceData();
  EXPECT_THAT(log_.texts(), ElementsAre("已清除设备相关数据"));
  relaunch();
  EXPECT_EQ(storage.getDeviceToken(), std::nullopt);
  EXPECT_EQ(storage.getDeviceId(), std::nullopt);
  EXPECT_FALSE(storage.isPushPermissionGranted());
  EXPECT_EQ(storage.getLastDeviceUpdateTime(), std::nullopt);
  EXPECT_TRUE(storage.getConfig());
  EXPECT_EQ(storage.getInstallationId(), id);
  EXPECT_EQ(storage.getSavedSDKVersion(), "1.4.0");
  EXPECT_EQ(storage.getBadgeCount(), 3);
}

TEST_F(OmbrixStorageTest, BadgeCountIsStoredLoggedAndCleared) {
  log_.setLevel(OmbrixLogger::LogLevel::debug);
  OmbrixStorage storage;
  log_.clear();
  storage.saveBadgeCount(12);
  relaunch();
  EXPECT_EQ(storage.getBadgeCount(), 12);
  storage.clearBadgeCount();
  relaunch();
  EXPECT_EQ(storage.getBadgeCount(), 0);
  EXPECT_THAT(log_.texts(), ElementsAre("角标数字已保存: 12", "已清除保存的角标数字"));
}

TEST_F(OmbrixStorageTest, PrintedStatusIsOneDebugLine) {
  log_.setLevel(OmbrixLogger::LogLevel::debug);
  OmbrixStorage storage;
  (void)storage.getInstallationId();
  log_.clear();
  storage.printStorageStatus();
  const auto messages = log_.messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].level, OmbrixLogger::LogLevel::debug);
  EXPECT_THAT(messages[0].message, StartsWith("存储状态: "));
  EXPECT_THAT(messages[0].message, HasSubstr("hasConfig"));
}

/// A store whose token getter is replaced: the summary follows the override.
class TokenOverridingStorage : public OmbrixStorage {
public:
  std::optional<std::string> getDeviceToken() override { return "from-subclass"; }
};

TEST_F(OmbrixStorageTest, SummaryCallsTheOverriddenGetters) {
  TokenOverridingStorage storage;
  EXPECT_EQ(entryOf(storage.getStorageStatus(), "hasDeviceToken"), platform::Value(true));
}

TEST_F(OmbrixStorageTest, EveryWriteAndRemovalReachesTheFileAtOnce) {
  OmbrixStorage storage;
  const auto onDisk = [&](const char* key) {
    return testing::readPropertyListFile(defaults().file()).contains(platform::Value(key));
  };
  EXPECT_TRUE(onDisk(OmbrixStorage::Keys::sdkVersion));
  storage.saveConfig(OmbrixConfig("a", "k", "u"));
  EXPECT_TRUE(onDisk(OmbrixStorage::Keys::config));
  storage.saveDeviceToken("t");
  EXPECT_TRUE(onDisk(OmbrixStorage::Keys::deviceToken));
  storage.saveDeviceId("1");
  EXPECT_TRUE(onDisk(OmbrixStorage::Keys::deviceId));
  storage.setPushPermissionGranted(false);
  EXPECT_TRUE(onDisk(OmbrixStorage::Keys::pushPermissionGranted));
  storage.saveLastDeviceUpdateTime();
  EXPECT_TRUE(onDisk(OmbrixStorage::Keys::lastDeviceUpdate));
  (void)storage.getInstallationId();
  EXPECT_TRUE(onDisk(OmbrixStorage::Keys::installationId));
  storage.saveBadgeCount(1);
  EXPECT_TRUE(onDisk(OmbrixStorage::Keys::badgeCount));
  storage.clearBadgeCount();
  EXPECT_FALSE(onDisk(OmbrixStorage::Keys::badgeCount));
  storage.clearConfig();
  EXPECT_FALSE(onDisk(OmbrixStorage::Keys::config));
  storage.clearDeviceData();
  EXPECT_FALSE(onDisk(OmbrixStorage::Keys::deviceToken));
  storage.clearAllData();
  EXPECT_FALSE(onDisk(OmbrixStorage::Keys::installationId));
}

TEST_F(OmbrixStorageTest, SeparateInstancesShareOneStore) {
  OmbrixStorage first;
  OmbrixStorage second;
  first.saveDeviceToken("shared");
  EXPECT_EQ(second.getDeviceToken(), "shared");
}

} // namespace
} // namespace ombrix
