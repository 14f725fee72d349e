/*
 * Tests how the share module passes settings to an app group. Through the module's synchronous
 * `writeSettings` or through `ShareStorage::write`, each allowed key is written to the group's
 * defaults suite and to a keyed archive in the container's `share` folder, and
 * `ShareStorage::read` reads it back. Every test runs against its own data root, with one entitled
 * group and a package whose Info.plist names the group. `usePackage` swaps in a new package, and
 * `startNewProcess` drops what was cached in memory so later reads come from the files. Path
 * helpers give the places where the archives and the suite's property list are expected to be
 * found.
 */
#include "modules/share/ShareStorage.h"

#include "modules/share/VelnorShareModule.h"
#include "platform/archive/KeyedArchiver.h"
#include "platform/archive/KeyedUnarchiver.h"
#include "platform/bundle/Bundle.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/files/FileManager.h"
#include "platform/foundation/Sandbox.h"
#include "platform/modules/AppContext.h"

#include <fstream>
#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velnor {
namespace {

namespace fs = std::filesystem;
using platform::Dictionary;
using platform::Error;
using platform::Value;

// The one group this device is entitled to and the one the default package names.
constexpr const char* kGroup = "group.im.velnor.dev";
// The error expected whenever the group's container cannot be used: an unnamed or unentitled
// group, or a container owned by another user.
const Error kShareError{"VelnorShare", 1, "无法打开分享 App Group，请检查签名和 entitlement", {}};

/// A device with its own data root, entitled to `kGroup`, running an app package whose
/// Info.plist says what each test needs.
class ShareStorageTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "share-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    platform::Sandbox::setDataRoot(root_ / "data");
    // The entitlement is set before the package is loaded, so the group the package names is
    // already allowed.
    platform::FileManager::setEntitledAppGroups({kGroup});
    usePackage("<key>VelnorAppGroup</key><string>group.im.velnor.dev</string>");
    context_ = platform::AppContext::create(nullptr);
    context_->registerModules({platform::moduleClass<VelnorShareModule>("VelnorShareModule")});
  }

  // Entitlements are cleared and defaults reset, so the next test does not start with this test's
  // group or cached suite.
  void TearDown() override {
    context_->destroyModules();
    platform::UserDefaults::resetForTesting();
    platform::FileManager::setEntitledAppGroups({});
    fs::remove_all(root_);
  }

  /// Runs the app from a new package whose Info.plist holds `entries` (XML) beside its bundle
  /// identifier, as a new process would: nothing worked out before is kept.
  void usePackage(const std::string& entries,
                  const std::string& bundleIdentifier = "im.velnor.test") {
    // The counter gives each package a new folder, so an earlier Info.plist is never read again.
    const auto package = root_ / ("package" + std::to_string(++packages_));
    fs::create_directories(package);
    std::ofstream(package / "Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        << "<key>CFBundleIdentifier</key><string>" << bundleIdentifier << "</string>" << entries
        << "</dict></plist>\n";
    std::string error;
    ASSERT_TRUE(platform::Bundle::setMainBundlePath(package, &error)) << error;
    // Switching packages without this would leave the group and suite values worked out for the
    // previous package.
    startNewProcess();
  }

  /// Forgets every value cached in memory, so the next read comes from the files.
  static void startNewProcess() {
    // Both caches are dropped: the defaults' values, and what `ShareStorage` worked out, such as
    // its app group.
    platform::UserDefaults::resetForTesting();
    ShareStorage::resetForTesting();
  }

  // Goes through the module, so a thrown error comes back in `thrown`, while an invalid argument
  // throws `ArgumentError` out of the call.
  platform::AppContext::SyncResult writeSettings(Value settings) {
    return context_->callSync("VelnorShare", "writeSettings", {std::move(settings)});
  }

  // The layout the tests expect under the data root: `AppGroups/<group>`, holding `share/` and
  // `Library/Preferences/<group>.plist`.
  fs::path container() const { return root_ / "data" / "AppGroups" / kGroup; }
  fs::path shareFolder() const { return container() / "share"; }
  fs::path suiteFile() const {
    return container() / "Library" / "Preferences" / (std::string(kGroup) + ".plist");
  }

  /// The text archived in `<key>.archive`, read as the share extension reads it.
  std::optional<std::string> archived(const std::string& key) const {
    // Reads the archive's raw bytes; a missing file gives `nullopt`, so a test can tell "not
    // written" apart from an empty text.
    const auto data = platform::FileManager::contentsOfFile(shareFolder() / (key + ".archive"));
    if (!data)
      return std::nullopt;
    // Decodes the bytes as a keyed archive of a string, the way the extension on the other side
    // reads it.
    return platform::KeyedUnarchiver::unarchivedString(*data);
  }
  static std::optional<std::string> suiteValue(const std::string& key) {
    return platform::UserDefaults::suite(kGroup)->string(key);
  }
  // Sorted, so the comparisons do not depend on the order the directory lists its entries in.
  std::vector<std::string> shareFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(shareFolder()))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path root_;
  int packages_ = 0;
  std::shared_ptr<platform::AppContext> context_;
};

TEST_F(ShareStorageTest, WritesAllowedSettingsToTheSuiteAndAsArchivesOnly) {
  const auto result = writeSettings(Dictionary{
      {"language", "zh-Hans"}, {"chatList", R"([{"id":"c1","name":"家人"}])"}, {"theme", "dark"}});
  // Success means nothing was thrown and the call returned null.
  ASSERT_FALSE(result.thrown) << result.thrown->description();
  ASSERT_TRUE(result.value);
  EXPECT_TRUE(result.value->isNull());

  // `theme` is not an allowed key, so only `language` and `chatList` get archives.
  EXPECT_EQ(shareFiles(), (std::vector<std::string>{"chatList.archive", "language.archive"}));
  EXPECT_EQ(archived("language"), "zh-Hans");
  EXPECT_EQ(archived("chatList"), R"([{"id":"c1","name":"家人"}])");
  struct stat info {};
  ASSERT_EQ(::stat((shareFolder() / "language.archive").c_str(), &info), 0);
  // Archives are readable and writable by their owner only.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // The suite reaches the container's preferences as a binary property list.
  std::ifstream suite(suiteFile(), std::ios::binary);
  std::string magic(8, '\0');
  suite.read(magic.data(), 8);
  // `bplist00` is the first 8 bytes of a binary property list.
  EXPECT_EQ(magic, "bplist00");
  startNewProcess();
  EXPECT_EQ(suiteValue("language"), "zh-Hans");
  // A key that is not allowed does not reach the suite either, not even after a reload from the
  // file.
  EXPECT_EQ(suiteValue("theme"), std::nullopt);
}

// An empty dictionary, and keys that are not allowed (including `Language`, which differs from an
// allowed key only in case), still create the share folder but write nothing.
TEST_F(ShareStorageTest, SettingsWithoutAllowedKeysOnlyCreateTheShareFolder) {
  for (const Value& settings :
       {Value(Dictionary{}), Value(Dictionary{{"theme", "dark"}, {"Language", "en"}})}) {
    const auto result = writeSettings(settings);
    EXPECT_FALSE(result.thrown);
    EXPECT_TRUE(fs::is_directory(shareFolder()));
    EXPECT_TRUE(shareFiles().empty());
  }
  startNewProcess();
  EXPECT_EQ(suiteValue("theme"), std::nullopt);
  EXPECT_EQ(suiteValue("Language"), std::nullopt);
}

// The second write replaces both the archive and the suite value; the suite is read back after a
// reload to show the new value was stored.
TEST_F(ShareStorageTest, WritingAKeyAgainReplacesSuiteValueAndFile) {
  ShareStorage::write({{"upLoadUrl", "https://a.example/up"}});
  ShareStorage::write({{"upLoadUrl", "https://b.example/up"}});
  EXPECT_EQ(archived("upLoadUrl"), "https://b.example/up");
  EXPECT_EQ(ShareStorage::read("upLoadUrl"), "https://b.example/up");
  startNewProcess();
  EXPECT_EQ(suiteValue("upLoadUrl"), "https://b.example/up");
}

// Any non-text value, a null entry, or a non-dictionary throws before anything is written, so the
// earlier `en` survives in the suite and in the archive.
TEST_F(ShareStorageTest, SettingsThatAreNotAllTextsAreRefusedAndNothingIsWritten) {
  ShareStorage::write({{"language", "en"}});
  for (const Value& settings :
       {Value(Dictionary{{"language", 1}}),
        Value(Dictionary{{"language", "fr"}, {"chatList", nullptr}}), Value("en"), Value()}) {
    EXPECT_THROW(writeSettings(settings), platform::ArgumentError);
  }
  startNewProcess();
  EXPECT_EQ(ShareStorage::read("language"), "en");
  EXPECT_EQ(archived("language"), "en");
}

// Allowed keys read back exactly, including the empty text. An allowed key that was never written
// reads as empty.
TEST_F(ShareStorageTest, ReadsBackWhatWasWrittenAndOnlyAllowedKeys) {
  ShareStorage::write({{"chatList", "[]"}, {"fileUpLoadUrl", ""}});
  EXPECT_EQ(ShareStorage::read("chatList"), "[]");
  EXPECT_EQ(ShareStorage::read("fileUpLoadUrl"), "");
  EXPECT_EQ(ShareStorage::read("language"), "");

  // Stored outside the hand-off, a key that is not allowed is still not read.
  platform::UserDefaults::suite(kGroup)->set("theme", "dark");
  ASSERT_TRUE(platform::FileManager::writeAtomically(
      shareFolder() / "theme.archive", *platform::KeyedArchiver::archivedData("dark", false)));
  EXPECT_EQ(ShareStorage::read("theme"), "");
  EXPECT_EQ(ShareStorage::read("../share/chatList"), "");
}

// A new process reads from the suite first; after the suite's file is removed, it falls back to
// the archives.
TEST_F(ShareStorageTest, ANewProcessReadsTheArchiveWhenTheSuiteHasNoValue) {
  ShareStorage::write({{"language", "日本語"}, {"chatList", "[1]"}});
  startNewProcess();
  EXPECT_EQ(ShareStorage::read("language"), "日本語"); // from the suite's file

  // Without the suite's file, a fresh process finds the archives.
  fs::remove(suiteFile());
  startNewProcess();
  EXPECT_EQ(ShareStorage::read("language"), "日本語");
  EXPECT_EQ(ShareStorage::read("chatList"), "[1]");

  // Missing or damaged archives read as the empty text.
  fs::remove(shareFolder() / "chatList.archive");
  std::ofstream(shareFolder() / "language.archive") << "not an archive";
  startNewProcess();
  EXPECT_EQ(ShareStorage::read("chatList"), "");
  EXPECT_EQ(ShareStorage::read("language"), "");
}

// Keys are written in the dictionary's sorted order, and each key's suite value is written before
// its archive.
TEST_F(ShareStorageTest, AFailingFileWriteKeepsEarlierEntriesAndLeavesLaterOnesUntouched) {
  ShareStorage::write({{"upLoadUrl", "old"}, {"language", "old"}});
  // A folder in the place of language.archive makes its replacement fail.
  fs::remove(shareFolder() / "language.archive");
  fs::create_directory(shareFolder() / "language.archive");

  // The map's order: chatList, fileUpLoadUrl, language, upLoadUrl.
  const auto result = writeSettings(Dictionary{
      {"upLoadUrl", "new"}, {"language", "new"}, {"chatList", "new"}, {"fileUpLoadUrl", "new"}});
  // The write stops at `language`: `chatList` and `fileUpLoadUrl` are done, `language`'s suite
  // value is set but its archive fails, and `upLoadUrl` keeps its old value in both places.
  ASSERT_TRUE(result.thrown);
  EXPECT_EQ(result.thrown->domain, platform::kPOSIXErrorDomain);
  EXPECT_EQ(result.thrown->code, EISDIR);

  EXPECT_EQ(archived("chatList"), "new");
  EXPECT_EQ(archived("fileUpLoadUrl"), "new");
  EXPECT_TRUE(fs::is_directory(shareFolder() / "language.archive"));
  EXPECT_EQ(suiteValue("language"), "new");
  EXPECT_EQ(suiteValue("upLoadUrl"), "old");
  EXPECT_EQ(archived("upLoadUrl"), "old");
}

TEST_F(ShareStorageTest, TextsWithANulAreStoredWhole) {
  using namespace std::string_literals;
  // Each text holds a NUL: in the middle, alone, after a multi-byte character, and after 30 ASCII
  // bytes.
  for (const std::string& text : {"a\0b"s, "\0"s, "中\0文"s, std::string(30, 'x') + "\0"s}) {
    SCOPED_TRACE(testing::PrintToString(text));
    const auto result = writeSettings(Dictionary{{"language", text}, {"chatList", "[" + text}});
    ASSERT_FALSE(result.thrown) << result.thrown->description();
    EXPECT_EQ(archived("language"), text);
    EXPECT_EQ(archived("chatList"), "[" + text);
    // After a reload, the suite and the archive-backed read both return the text unchanged.
    startNewProcess();
    EXPECT_EQ(suiteValue("language"), text);
    EXPECT_EQ(ShareStorage::read("chatList"), "[" + text);
  }
}

// A text that is not UTF-8 is refused with the Cocoa-domain code below before the suite or the
// archive changes, and the old `en` survives a reload.
TEST_F(ShareStorageTest, AValueTheArchiveCannotCarryFailsBeforeItIsStored) {
  ShareStorage::write({{"language", "en"}});
  try {
    ShareStorage::write({{"language", std::string("e\xffn")}});
    ADD_FAILURE() << "a text that is not UTF-8 was archived";
  } catch (const platform::ErrorException& thrown) {
    EXPECT_EQ(thrown.error().domain, platform::kCocoaErrorDomain);
    EXPECT_EQ(thrown.error().code, 4866);
  }
  EXPECT_EQ(archived("language"), "en");
  EXPECT_EQ(suiteValue("language"), "en");
  startNewProcess();
  EXPECT_EQ(suiteValue("language"), "en");
}

// A file in the place of the share folder makes creating it fail with `ENOTDIR`, and this happens
// before the suite gets a value.
TEST_F(ShareStorageTest, AShareFolderThatCannotBeCreatedFailsBeforeAnythingIsWritten) {
  fs::create_directories(container());
  std::ofstream(shareFolder()) << "a file in the folder's place";
  const auto result = writeSettings(Dictionary{{"language", "en"}});
  ASSERT_TRUE(result.thrown);
  EXPECT_EQ(result.thrown->domain, platform::kPOSIXErrorDomain);
  EXPECT_EQ(result.thrown->code, ENOTDIR);
  EXPECT_EQ(suiteValue("language"), std::nullopt);
}

// Folders left open to everyone (0777) are tightened to 0700: the data root, the container, the
// share folder, and the folder that holds the suite's file.
TEST_F(ShareStorageTest, LoosenedGroupFoldersAreMadePrivate) {
  fs::create_directories(shareFolder());
  for (const auto& folder : {root_ / "data", container(), shareFolder()})
    fs::permissions(folder, fs::perms(0777));
  const auto result = writeSettings(Dictionary{{"language", "en"}});
  ASSERT_FALSE(result.thrown) << result.thrown->description();
  for (const auto& folder :
       {root_ / "data", container(), shareFolder(), suiteFile().parent_path()}) {
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0) << folder;
    EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
  }
}

// Giving the container to user and group 54321 requires privileges; without them the test is
// skipped.
TEST_F(ShareStorageTest, AGroupContainerOfAnotherUserIsNotUsed) {
  fs::create_directories(container());
  if (::chown(container().c_str(), 54321, 54321) != 0)
    GTEST_SKIP() << "needs the privilege to give a folder to another user";
  // A container owned by someone else is refused with the share error, and neither the share
  // folder nor the suite's file is created.
  const auto result = writeSettings(Dictionary{{"language", "en"}});
  ASSERT_TRUE(result.thrown);
  EXPECT_EQ(*result.thrown, kShareError);
  EXPECT_FALSE(fs::exists(shareFolder()));
  EXPECT_FALSE(fs::exists(suiteFile()));
}

TEST_F(ShareStorageTest, WithoutADefaultsSuiteOnlyTheFolderIsCreated) {
  // The platform has no suite named like the app itself.
  usePackage("<key>VelnorAppGroup</key><string>group.im.velnor.dev</string>", kGroup);
  ASSERT_EQ(platform::UserDefaults::suite(kGroup), nullptr);
  const auto result = writeSettings(Dictionary{{"language", "en"}});
  EXPECT_FALSE(result.thrown);
  EXPECT_TRUE(fs::is_directory(shareFolder()));
  EXPECT_TRUE(shareFiles().empty());
  EXPECT_EQ(ShareStorage::read("language"), "");
}

// One Info.plist variant: the entries to write, and the group `appGroup` is expected to work out
// from them.
struct GroupCase {
  const char* name;
  std::string infoEntries;
  std::string appGroup;
};

void PrintTo(const GroupCase& c, std::ostream* os) {
  *os << c.name;
}

class ShareStorageGroupTest : public ShareStorageTest,
                              public ::testing::WithParamInterface<GroupCase> {};

// None of these groups is entitled, so the write fails with the share error, reads are empty, and
// no `AppGroups` folder is created at all.
TEST_P(ShareStorageGroupTest, AGroupWithoutContainerFailsWithTheShareError) {
  usePackage(GetParam().infoEntries);
  EXPECT_EQ(ShareStorage::appGroup(), GetParam().appGroup);
  const auto result = writeSettings(Dictionary{{"language", "en"}});
  ASSERT_TRUE(result.thrown);
  EXPECT_EQ(*result.thrown, kShareError);
  EXPECT_EQ(ShareStorage::read("language"), "");
  EXPECT_FALSE(fs::exists(root_ / "data" / "AppGroups"));
}

// With the key absent or not a string, the group falls back to `group.im.velnor`; an empty string
// or any other string is taken exactly as given.
INSTANTIATE_TEST_SUITE_P(
    InfoDictionary, ShareStorageGroupTest,
    ::testing::Values(
        GroupCase{"absent", "", "group.im.velnor"},
        GroupCase{"number", "<key>VelnorAppGroup</key><integer>7</integer>", "group.im.velnor"},
        GroupCase{"empty", "<key>VelnorAppGroup</key><string></string>", ""},
        GroupCase{"otherGroup", "<key>VelnorAppGroup</key><string>group.other</string>",
                  "group.other"},
        GroupCase{"pathLike", "<key>VelnorAppGroup</key><string>../x</string>", "../x"}),
    [](const auto& info) { return std::string(info.param.name); });

// The group is worked out once per process. Pointing the main bundle at a package naming another
// group, without `startNewProcess`, leaves `appGroup` unchanged.
TEST_F(ShareStorageTest, TheAppGroupIsWorkedOutOncePerProcess) {
  EXPECT_EQ(ShareStorage::appGroup(), kGroup);
  const auto package = root_ / "other";
  fs::create_directories(package);
  std::ofstream(package / "Info.plist")
      << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>VelnorAppGroup</key>"
         "<string>group.changed</string></dict></plist>";
  ASSERT_TRUE(platform::Bundle::setMainBundlePath(package));
  EXPECT_EQ(ShareStorage::appGroup(), kGroup);
  // The allowed keys are exactly these four.
  EXPECT_EQ(ShareStorage::keys(),
            (std::set<std::string>{"language", "chatList", "upLoadUrl", "fileUpLoadUrl"}));
}

} // namespace
} // namespace velnor
