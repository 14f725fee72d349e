#include "platform/files/FileManager.h"

#include "platform/foundation/Sandbox.h"

#include <atomic>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace platform {
namespace {

namespace fs = std::filesystem;

class FileManagerTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "files-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    Sandbox::setDataRoot(root_);
    FileManager::setEntitledAppGroups({"group.im.velnor.dev"});
  }
  void TearDown() override {
    FileManager::setEntitledAppGroups({});
    fs::remove_all(root_);
  }

  static std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static Data dataOf(std::string_view text) { return Data{{text.begin(), text.end()}}; }
  static mode_t modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info.st_mode & 0777;
  }

  fs::path root_;
};

TEST_F(FileManagerTest, EntitledGroupHasAPrivateContainerUnderTheDataRoot) {
  const auto container =
      FileManager::containerURLForSecurityApplicationGroupIdentifier("group.im.velnor.dev");
  ASSERT_TRUE(container.has_value());
  EXPECT_EQ(*container, root_ / "AppGroups" / "group.im.velnor.dev");
  EXPECT_TRUE(fs::is_directory(*container));
  EXPECT_EQ(modeOf(*container), 0700u);
}

TEST_F(FileManagerTest, OnlyExactlyEntitledGroupsHaveAContainer) {
  for (const char* group : {"group.im.velnor", "GROUP.IM.VELNOR.DEV", "group.im.velnor.dev ", "",
                            "../x", "group.im.velnor.dev/..", "."}) {
    SCOPED_TRACE(group);
    EXPECT_FALSE(FileManager::containerURLForSecurityApplicationGroupIdentifier(group));
  }
  EXPECT_FALSE(fs::exists(root_ / "AppGroups" / "group.im.velnor"));
  EXPECT_FALSE(fs::exists(root_ / "x"));
}

TEST_F(FileManagerTest, EntitlementsThatNameNoSingleFolderGiveNoContainer) {
  FileManager::setEntitledAppGroups({"../x", "a/b", ".."});
  for (const char* group : {"../x", "a/b", ".."}) {
    SCOPED_TRACE(group);
    EXPECT_FALSE(FileManager::containerURLForSecurityApplicationGroupIdentifier(group));
  }
  EXPECT_FALSE(fs::exists(root_ / "x"));
}

TEST_F(FileManagerTest, WithoutEntitlementsNoGroupHasAContainer) {
  FileManager::setEntitledAppGroups({});
  EXPECT_FALSE(
      FileManager::containerURLForSecurityApplicationGroupIdentifier("group.im.velnor.dev"));
}

TEST_F(FileManagerTest, CreatesFoldersWithIntermediatesAndAcceptsExistingOnes) {
  const auto folder = root_ / "a" / "b" / "c";
  Error error;
  ASSERT_TRUE(FileManager::createDirectory(folder, true, &error)) << error.description();
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(modeOf(root_ / "a"), 0700u);
  EXPECT_EQ(modeOf(folder), 0700u);
  EXPECT_TRUE(FileManager::createDirectory(folder, true, &error));
}

TEST_F(FileManagerTest, FolderCreationFailuresAreErrorsOfThePOSIXDomain) {
  std::ofstream(root_ / "file") << "x";
  struct Case {
    fs::path folder;
    bool intermediates;
    int errnoValue;
  } cases[] = {
      {root_ / "file", true, ENOTDIR},
      {root_ / "file" / "below", true, ENOTDIR},
      {root_ / "missing" / "below", false, ENOENT},
      {root_ / "file", false, EEXIST},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    Error error;
    EXPECT_FALSE(FileManager::createDirectory(c.folder, c.intermediates, &error));
    EXPECT_EQ(error.domain, kPOSIXErrorDomain);
    EXPECT_EQ(error.code, c.errnoValue);
  }
  EXPECT_EQ(readFile(root_ / "file"), "x");
}

TEST_F(FileManagerTest, AtomicWriteCreatesAndReplacesAPrivateFileLeavingNoTemporaries) {
  const auto file = root_ / "language.archive";
  Error error;
  ASSERT_TRUE(FileManager::writeAtomically(file, dataOf("first"), &error)) << error.description();
  EXPECT_EQ(readFile(file), "first");
  EXPECT_EQ(modeOf(file), 0600u);
  ASSERT_TRUE(FileManager::writeAtomically(file, dataOf("second, longer"), &error));
  EXPECT_EQ(readFile(file), "second, longer");
  ASSERT_TRUE(FileManager::writeAtomically(file, Data{}, &error));
  EXPECT_EQ(readFile(file), "");
  EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1);
}

TEST_F(FileManagerTest, AtomicWriteFailureLeavesTheTargetAsItWas) {
  Error error;
  EXPECT_FALSE(FileManager::writeAtomically(root_ / "missing" / "f", dataOf("x"), &error));
  EXPECT_EQ(error.domain, kPOSIXErrorDomain);
  EXPECT_EQ(error.code, ENOENT);

  // A folder where the file should go stays a folder, with its content.
  fs::create_directory(root_ / "taken");
  std::ofstream(root_ / "taken" / "inside") << "kept";
  EXPECT_FALSE(FileManager::writeAtomically(root_ / "taken", dataOf("x"), &error));
  EXPECT_EQ(error.domain, kPOSIXErrorDomain);
  EXPECT_EQ(readFile(root_ / "taken" / "inside"), "kept");
  EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1);
}

TEST_F(FileManagerTest, AReaderSeesOnlyWholeVersionsWhileTheFileIsReplaced) {
  const auto file = root_ / "shared.archive";
  const std::string a(65536, 'a');
  const std::string b(80000, 'b');
  ASSERT_TRUE(FileManager::writeAtomically(file, dataOf(a)));
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done) {
      const auto content = FileManager::contentsOfFile(file);
      if (!content)
        ++torn;
      else if (const std::string text(content->bytes.begin(), content->bytes.end());
               text != a && text != b)
        ++torn;
    }
  });
  for (int i = 0; i < 40; ++i)
    ASSERT_TRUE(FileManager::writeAtomically(file, dataOf(i % 2 ? a : b)));
  done = true;
  reader.join();
  EXPECT_EQ(torn, 0);
}

TEST_F(FileManagerTest, ReadsWholeRegularFilesOnly) {
  std::ofstream(root_ / "f", std::ios::binary) << std::string("a\0b", 3);
  const auto content = FileManager::contentsOfFile(root_ / "f");
  ASSERT_TRUE(content);
  EXPECT_EQ(content->bytes, (std::vector<std::uint8_t>{'a', 0, 'b'}));

  ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0600), 0);
  struct Case {
    fs::path file;
    int errnoValue;
  } cases[] = {{root_ / "missing", ENOENT}, {root_, EISDIR}, {root_ / "fifo", EINVAL}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Error error;
    EXPECT_FALSE(FileManager::contentsOfFile(c.file, &error));
    EXPECT_EQ(error.domain, kPOSIXErrorDomain);
    EXPECT_EQ(error.code, c.errnoValue);
  }
}

} // namespace
} // namespace platform
