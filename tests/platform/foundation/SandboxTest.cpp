/*
 * Checks Sandbox's data root and preferences path, and createPrivateFolder. Every folder it makes
 * is 0700 even under an empty umask, and existing folders are accepted unchanged. A file in the
 * way or an empty path fails. Each test works in its own mkdtemp folder, which is removed with
 * errors ignored.
 */
#include "platform/foundation/Sandbox.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace platform {
namespace {

namespace fs = std::filesystem;

unsigned permissions(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  // 07777 also keeps the setuid, setgid and sticky bits, so any unexpected special bit fails the
  // comparison.
  return info.st_mode & 07777;
}

class SandboxTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "velnor-sandbox-XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(pattern.data()));
    root_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  fs::path root_;
};

TEST_F(SandboxTest, PreferencesLiveUnderTheDataRoot) {
  Sandbox::setDataRoot(root_ / "data");
  EXPECT_EQ(Sandbox::dataRoot(), root_ / "data");
  EXPECT_EQ(Sandbox::preferencesFolder(), root_ / "data" / "Library" / "Preferences");
}

TEST_F(SandboxTest, CreatePrivateFolderMakesEveryMissingFolderPrivate) {
  // With umask 0 nothing narrows the requested mode, so 0700 must come from the code itself; the
  // umask is restored before any assertion can end the test.
  const auto previous = ::umask(0);
  const auto folder = root_ / "a" / "b" / "c";
  const bool created = Sandbox::createPrivateFolder(folder);
  ::umask(previous);
  ASSERT_TRUE(created);
  for (const auto& path : {root_ / "a", root_ / "a" / "b", folder})
    EXPECT_EQ(permissions(path), 0700u) << path;
}

TEST_F(SandboxTest, ExistingFoldersAreAcceptedAndLeftAsTheyAre) {
  fs::create_directories(root_ / "shared");
  fs::permissions(root_ / "shared", fs::perms(0755));
  EXPECT_TRUE(Sandbox::createPrivateFolder(root_ / "shared"));
  // A trailing slash names the same existing folder and is accepted too.
  EXPECT_TRUE(Sandbox::createPrivateFolder(root_ / "shared/"));
  EXPECT_EQ(permissions(root_ / "shared"), 0755u);
}

TEST_F(SandboxTest, AFileInThePathIsAnError) {
  std::ofstream(root_ / "file") << "x";
  // errno is cleared so that ENOTDIR can only have come from this call.
  errno = 0;
  EXPECT_FALSE(Sandbox::createPrivateFolder(root_ / "file"));
  EXPECT_EQ(errno, ENOTDIR);
  EXPECT_FALSE(Sandbox::createPrivateFolder(root_ / "file" / "below"));
  // An empty path is refused rather than treated as the current folder.
  EXPECT_FALSE(Sandbox::createPrivateFolder(""));
}

} // namespace
} // namespace platform
