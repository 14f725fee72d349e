/*
 * Checks that ContentTypeRegistry reads a database file of type and extension lines, and how it
 * handles comments, blank lines, duplicate extensions, letter case and a missing file. It also
 * checks that the machine's own database resolves a few common extensions.
 */
#include "platform/uti/ContentTypeRegistry.h"

#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using platform::ContentTypeRegistry;

class ContentTypeRegistryTest : public testing::Test {
protected:
  void SetUp() override {
    // The process id in the name keeps test processes that run at the same time from writing the
    // same file.
    path_ = std::filesystem::temp_directory_path() /
            ("mime-types-" + std::to_string(::getpid()) + ".txt");
    // Each line tests one parsing rule: tab runs as separators, an extension listed twice, words
    // after a '#', a type with no extensions, and an empty line.
    std::ofstream(path_) << "# comment line\n"
                            "image/png\t\t\tpng\n"
                            "text/x-first\tdup\n"
                            "text/x-second\tdup other # trailing comment words\n"
                            "application/x-no-extension\n"
                            "\n";
  }
  void TearDown() override { std::filesystem::remove(path_); }

  std::filesystem::path path_;
};

TEST_F(ContentTypeRegistryTest, ReadsTypesByExtension) {
  ContentTypeRegistry registry(path_);
  EXPECT_EQ(registry.preferredMIMEType("png"), "image/png");
  EXPECT_EQ(registry.preferredMIMEType("PNG"), "image/png");
  // When two types list the same extension, the one written first wins.
  EXPECT_EQ(registry.preferredMIMEType("dup"), "text/x-first");
  EXPECT_EQ(registry.preferredMIMEType("other"), "text/x-second");
  // Words after a '#' in the middle of a line are not taken as extensions.
  EXPECT_EQ(registry.preferredMIMEType("trailing"), std::nullopt);
  EXPECT_EQ(registry.preferredMIMEType("unknown"), std::nullopt);
  EXPECT_EQ(registry.preferredMIMEType(""), std::nullopt);
  // Three lookups succeed here: png, dup and other. Neither the comment words nor the type without
  // extensions adds to this count.
  EXPECT_EQ(registry.size(), 3u);
}

TEST_F(ContentTypeRegistryTest, MissingDatabaseGivesEmptyRegistry) {
  ContentTypeRegistry registry(path_.string() + ".absent");
  EXPECT_EQ(registry.size(), 0u);
  EXPECT_EQ(registry.preferredMIMEType("png"), std::nullopt);
}

TEST(SystemContentTypeRegistry, KnowsCommonTypes) {
  const auto& registry = ContentTypeRegistry::system();
  // These results come from the database installed on the machine, not from the file that SetUp
  // writes.
  EXPECT_EQ(registry.preferredMIMEType("png"), "image/png");
  EXPECT_EQ(registry.preferredMIMEType("txt"), "text/plain");
  EXPECT_EQ(registry.preferredMIMEType("no-such-extension"), std::nullopt);
}

} // namespace
