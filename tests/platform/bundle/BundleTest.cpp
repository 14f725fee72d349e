/*
 * Tests Bundle, both the process-wide main bundle chosen by setMainBundlePath from a package
 * folder holding an Info.plist and bundles built directly from a path and a dictionary. Each test
 * gets a fresh temporary folder in SetUp, which TearDown removes. The helpers below write package
 * files and encode dictionaries with PropertyListSerialization. Bundle::main() is shared by every
 * test in the run, so the refusal tests check that a failed choice leaves the previously chosen
 * package in place.
 */
#include "platform/bundle/Bundle.h"

#include "platform/bundle/PropertyListSerialization.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>

namespace platform {
namespace {

namespace fs = std::filesystem;

// mkdtemp fills in the trailing XXXXXX inside pattern's own buffer, so returning pattern yields
// the created folder's name; a failed creation throws instead.
fs::path makeTemporaryFolder() {
  std::string pattern = (fs::temp_directory_path() / "velnor-bundle-XXXXXX").string();
  if (!::mkdtemp(pattern.data()))
    throw std::runtime_error("mkdtemp failed");
  return pattern;
}

void writeFile(const fs::path& file, const std::string& bytes) {
  // Creates missing parent folders so a file can be written straight into a package that does not
  // exist yet; trunc replaces any earlier contents.
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Copies the encoded bytes into a std::string so writeFile can store them like the XML form.
std::string binaryPlist(const Value& value) {
  auto data = PropertyListSerialization::dataFromPropertyList(value);
  return {data->bytes.begin(), data->bytes.end()};
}

// A function-local static, so every test compares against one dictionary holding text, integer,
// boolean, real, array and nested dictionary values.
const Dictionary& sampleInfo() {
  static const Dictionary info{
      {"CFBundleIdentifier", "im.velnor.dev"},
      {"CFBundleShortVersionString", "2.3.1"},
      {"CFBundleVersion", 42},
      {"VelnorAppGroup", "group.im.velnor.dev"},
      {"UIRequiresFullScreen", true},
      {"LSMinimumSystemVersion", 15.5},
      {"UISupportedInterfaceOrientations", Array{"portrait", "landscape"}},
      {"UIApplicationSceneManifest", Dictionary{{"UIApplicationSupportsMultipleScenes", false}}},
  };
  return info;
}

class BundleTest : public ::testing::Test {
protected:
  void SetUp() override { root_ = makeTemporaryFolder(); }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  fs::path root_;
};

// Runs first so that, run on its own as the test runner does, no package has been chosen yet.
TEST_F(BundleTest, MainBundleBeforeAnyPackageIsEmpty) {
  auto& main = Bundle::main();
  if (!main.bundlePath().empty())
    GTEST_SKIP() << "another test of this run chose a package already";
  EXPECT_FALSE(main.resourcePath());
  EXPECT_FALSE(main.bundleIdentifier());
  EXPECT_TRUE(main.infoDictionary().empty());
  EXPECT_FALSE(main.objectForInfoDictionaryKey("CFBundleIdentifier"));
  EXPECT_FALSE(main.pathForResource("embedded", "mobileprovision"));
}

TEST_F(BundleTest, InfoPlistValuesOfEveryKindInBinaryAndXml) {
  const std::vector<std::pair<std::string, std::string>> formats = {
      {"binary", binaryPlist(Value{sampleInfo()})},
      {"xml", *PropertyListSerialization::xmlFromPropertyList(Value{sampleInfo()})},
  };
  // Each format gets its own package, which becomes the main bundle in turn, so the second pass
  // replaces the first.
  for (const auto& [format, bytes] : formats) {
    SCOPED_TRACE(format);
    const auto package = root_ / (format + ".app");
    writeFile(package / "Info.plist", bytes);
    std::string error;
    ASSERT_TRUE(Bundle::setMainBundlePath(package, &error)) << error;

    const auto& main = Bundle::main();
    EXPECT_EQ(main.bundleIdentifier(), "im.velnor.dev");
    EXPECT_EQ(main.resourcePath(), package);
    EXPECT_EQ(main.infoDictionary(), sampleInfo());
    for (const auto& [key, value] : sampleInfo()) {
      SCOPED_TRACE(*key.asText());
      EXPECT_EQ(main.objectForInfoDictionaryKey(*key.asText()), value);
    }
    // Checks the kind explicitly, so 42 must come back as an integer.
    EXPECT_EQ(main.objectForInfoDictionaryKey("CFBundleVersion")->kind(), Value::Kind::integer);
    EXPECT_FALSE(main.objectForInfoDictionaryKey("aps-environment"));
  }
}

TEST_F(BundleTest, IdentifierThatIsNoTextIsAbsent) {
  // The constructor takes the dictionary directly, with no file read; an identifier of 5 is not
  // text, so bundleIdentifier gives nothing.
  Bundle bundle(root_, Dictionary{{"CFBundleIdentifier", 5}});
  EXPECT_FALSE(bundle.bundleIdentifier());
}

TEST_F(BundleTest, PackagesWithoutAUsableInfoPlistAreRefused) {
  writeFile(root_ / "good.app" / "Info.plist", binaryPlist(Value{sampleInfo()}));
  // good.app is chosen first so each refused case can be checked against it.
  ASSERT_TRUE(Bundle::setMainBundlePath(root_ / "good.app"));

  fs::create_directories(root_ / "empty.app");
  writeFile(root_ / "garbage.app" / "Info.plist", "not a property list at all");
  writeFile(root_ / "array.app" / "Info.plist", binaryPlist(Value{Array{1, 2}}));
  // An Info.plist that is a folder is reported like a missing one.
  fs::create_directories(root_ / "folder.app" / "Info.plist");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"missing.app", "no Info.plist"},
      {"empty.app", "no Info.plist"},
      {"folder.app", "no Info.plist"},
      {"garbage.app", "is not a property list"},
      {"array.app", "does not hold a dictionary"},
  };
  for (const auto& [package, message] : cases) {
    SCOPED_TRACE(package);
    std::string error;
    EXPECT_FALSE(Bundle::setMainBundlePath(root_ / package, &error));
    EXPECT_NE(error.find(message), std::string::npos) << error;
    EXPECT_EQ(Bundle::main().bundlePath(), root_ / "good.app") << "main bundle unchanged";
  }
}

TEST_F(BundleTest, ReferencesToAnEarlierMainBundleStayValid) {
  writeFile(root_ / "one.app" / "Info.plist", binaryPlist(Value{Dictionary{{"n", 1}}}));
  writeFile(root_ / "two.app" / "Info.plist", binaryPlist(Value{Dictionary{{"n", 2}}}));
  ASSERT_TRUE(Bundle::setMainBundlePath(root_ / "one.app"));
  // The reference is kept across the next setMainBundlePath and must still report n as 1.
  const auto& first = Bundle::main();
  ASSERT_TRUE(Bundle::setMainBundlePath(root_ / "two.app"));
  EXPECT_EQ(first.objectForInfoDictionaryKey("n"), Value{1});
  EXPECT_EQ(Bundle::main().objectForInfoDictionaryKey("n"), Value{2});
}

TEST_F(BundleTest, PathForResourceFindsFilesInsideThePackageOnly) {
  const auto package = root_ / "App.app";
  writeFile(package / "Info.plist", binaryPlist(Value{sampleInfo()}));
  writeFile(package / "embedded.mobileprovision", "profile");
  writeFile(package / "web" / "index.html", "<html></html>");
  writeFile(root_ / "secret.txt", "outside");
  Bundle bundle(package, sampleInfo());

  EXPECT_EQ(bundle.pathForResource("embedded", "mobileprovision"),
            package / "embedded.mobileprovision");
  // An empty type gives the name alone, here a folder inside the package.
  EXPECT_EQ(bundle.pathForResource("web", ""), package / "web");
  EXPECT_FALSE(bundle.pathForResource("missing", "mobileprovision"));

  // Every pair is refused: names or types with a separator, dot or dot-dot, an empty name, an
  // absolute path, and one that would lead back into the package through its parent.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"../secret", "txt"}, {"..", ""},          {"web/index", "html"},        {"", "txt"},
      {"secret", "/txt"},   {".", "./x"},        {"/etc/passwd", ""},          {"x", "."},
      {"..", "txt"},        {"embedded/..", ""}, {"../App.app/Info", "plist"},
  };
  for (const auto& [name, type] : refused) {
    SCOPED_TRACE(name + " . " + type);
    EXPECT_FALSE(bundle.pathForResource(name, type));
  }
}

} // namespace
} // namespace platform
