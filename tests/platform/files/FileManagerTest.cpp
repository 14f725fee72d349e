/*
 * Exercises FileManager against a fresh temporary data root. The tests cover app-group containers
 * handed out only for exactly entitled single-folder names, private folder creation with
 * POSIX-domain errors, and atomic replacement that leaves no temporaries and never shows a reader
 * a partial file. Further tests cover reading regular files only, tightening loosened folders
 * under the data root, refusing folders owned by another user, and removing temporary files whose
 * writer is gone or which are old. SetUp points Sandbox at the new root and entitles one group.
 * TearDown clears the entitlements and deletes the root, so entitlements set by one test do not
 * reach the next.
 */
#include "platform/files/FileManager.h"

#include "platform/foundation/Sandbox.h"

#include <atomic>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

namespace fs = std::filesystem;

class FileManagerTest : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing XXXXXX in place, which is why the string's own buffer is
    // passed; a null result means no folder was made, and the ASSERT stops SetUp.
    std::string pattern = (fs::temp_directory_path() / "files-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    Sandbox::setDataRoot(root_);
    // Entitlements are static state reached through the class, not the fixture, so TearDown must
    // reset them.
    FileManager::setEntitledAppGroups({"group.im.velnor.dev"});
  }
  void TearDown() override {
    FileManager::setEntitledAppGroups({});
    fs::remove_all(root_);
  }

  static std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    // Reads the whole file through stream iterators; a file that cannot be opened yields an empty
    // string.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Copies the text's bytes only, with no terminating NUL.
  static Data dataOf(std::string_view text) { return Data{{text.begin(), text.end()}}; }
  static mode_t modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    // Masking with 0777 keeps only the permission bits and drops the file type and the setuid,
    // setgid and sticky bits.
    return info.st_mode & 0777;
  }

  /// Names in `folder`, sorted.
  static std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    // Lists one level only; directory_iterator never yields . or ..
    for (const auto& entry : fs::directory_iterator(folder))
      names.insert(entry.path().filename().string());
    return names;
  }

  /// Gives `path` to another user; false when this process may not (it is not privileged).
  static bool giveAway(const fs::path& path) { return ::chown(path.c_str(), 54321, 54321) == 0; }

  fs::path root_;
};

/// A process number no process can have: the kernel hands out numbers below its limit.
pid_t processThatIsGone() {
  // The kernel's pid_max is the first number it will not hand out, so the limit itself can never
  // name a live process.
  std::ifstream in("/proc/sys/kernel/pid_max");
  long limit = 0;
  in >> limit;
  // When the file cannot be read, limit stays 0 and the fixed fallback is returned instead.
  return static_cast<pid_t>(limit > 0 ? limit : 4194304);
}

std::string temporaryName(const std::string& file, pid_t writer) {
  // Builds the shape these tests treat as FileManager's temporary name: a leading dot, the
  // target's name, a marker, the writer's process number and a six-character suffix.
  return "." + file + ".velnor-tmp." + std::to_string(writer) + ".Ab3xYz";
}

void makeOld(const fs::path& path) {
  // The extra minute puts the file clearly past kAbandonedAge, so time passing between this and
  // the check cannot leave it at the boundary.
  fs::last_write_time(path, fs::last_write_time(path) - FileManager::kAbandonedAge -
                                std::chrono::minutes(1));
}

TEST_F(FileManagerTest, EntitledGroupHasAPrivateContainerUnderTheDataRoot) {
  const auto container =
      FileManager::containerURLForSecurityApplicationGroupIdentifier("group.im.velnor.dev");
  ASSERT_TRUE(container.has_value());
  EXPECT_EQ(*container, root_ / "AppGroups" / "group.im.velnor.dev");
  EXPECT_TRUE(fs::is_directory(*container));
  // The container is created on demand and is private to the owner.
  EXPECT_EQ(modeOf(*container), 0700u);
}

TEST_F(FileManagerTest, OnlyExactlyEntitledGroupsHaveAContainer) {
  // Near misses: a prefix, changed case, a trailing space, empty text and path forms. Only an
  // exact match counts, and none of them may create a folder.
  for (const char* group : {"group.im.velnor", "GROUP.IM.VELNOR.DEV", "group.im.velnor.dev ", "",
                            "../x", "group.im.velnor.dev/..", "."}) {
    SCOPED_TRACE(group);
    EXPECT_FALSE(FileManager::containerURLForSecurityApplicationGroupIdentifier(group));
  }
  EXPECT_FALSE(fs::exists(root_ / "AppGroups" / "group.im.velnor"));
  EXPECT_FALSE(fs::exists(root_ / "x"));
}

TEST_F(FileManagerTest, EntitlementsThatNameNoSingleFolderGiveNoContainer) {
  // Even entitled, a name that is not one path component is refused; "../x" would otherwise
  // resolve through AppGroups to root_/x, which is why that path is checked.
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
  // Intermediates are made private too, and a second call on the existing folder still succeeds.
  ASSERT_TRUE(FileManager::createDirectory(folder, true, &error)) << error.description();
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(modeOf(root_ / "a"), 0700u);
  EXPECT_EQ(modeOf(folder), 0700u);
  EXPECT_TRUE(FileManager::createDirectory(folder, true, &error));
}

TEST_F(FileManagerTest, FolderCreationFailuresAreErrorsOfThePOSIXDomain) {
  std::ofstream(root_ / "file") << "x";
  // A file in the way gives ENOTDIR when intermediates are allowed, whether it is the target or a
  // parent. A missing parent without intermediates gives ENOENT, and the file itself as the target
  // without intermediates gives EEXIST.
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
  // No failed call may have replaced or truncated the file that was in the way.
  EXPECT_EQ(readFile(root_ / "file"), "x");
}

TEST_F(FileManagerTest, AtomicWriteCreatesAndReplacesAPrivateFileLeavingNoTemporaries) {
  const auto file = root_ / "language.archive";
  Error error;
  ASSERT_TRUE(FileManager::writeAtomically(file, dataOf("first"), &error)) << error.description();
  EXPECT_EQ(readFile(file), "first");
  // A newly written file is readable and writable by its owner only.
  EXPECT_EQ(modeOf(file), 0600u);
  ASSERT_TRUE(FileManager::writeAtomically(file, dataOf("second, longer"), &error));
  EXPECT_EQ(readFile(file), "second, longer");
  // Empty Data is a valid write and leaves an empty file rather than failing.
  ASSERT_TRUE(FileManager::writeAtomically(file, Data{}, &error));
  EXPECT_EQ(readFile(file), "");
  // Exactly one entry remains, the target, so no temporary file survived any of the three writes.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1);
}

TEST_F(FileManagerTest, AtomicWriteFailureLeavesTheTargetAsItWas) {
  Error error;
  // A missing parent folder is not created; the write fails with ENOENT instead.
  EXPECT_FALSE(FileManager::writeAtomically(root_ / "missing" / "f", dataOf("x"), &error));
  EXPECT_EQ(error.domain, kPOSIXErrorDomain);
  EXPECT_EQ(error.code, ENOENT);

  // A folder where the file should go stays a folder, with its content.
  fs::create_directory(root_ / "taken");
  std::ofstream(root_ / "taken" / "inside") << "kept";
  EXPECT_FALSE(FileManager::writeAtomically(root_ / "taken", dataOf("x"), &error));
  EXPECT_EQ(error.domain, kPOSIXErrorDomain);
  EXPECT_EQ(readFile(root_ / "taken" / "inside"), "kept");
  // Only the folder remains in the root, so the failed write left no temporary behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1);
}

TEST_F(FileManagerTest, AReaderSeesOnlyWholeVersionsWhileTheFileIsReplaced) {
  const auto file = root_ / "shared.archive";
  // The two versions differ in size and content, so any mixed or cut-off read matches neither.
  const std::string a(65536, 'a');
  const std::string b(80000, 'b');
  ASSERT_TRUE(FileManager::writeAtomically(file, dataOf(a)));
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done) {
      // A read that fails also counts as torn, because the path must name a whole version at every
      // moment of the replacement.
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
  // The length-3 constructor keeps the embedded NUL, so the check shows the read does not stop
  // there.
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

TEST_F(FileManagerTest, LoosenedFoldersOfTheDeviceDataAreMadePrivate) {
  const auto share = root_ / "AppGroups" / "group.im.velnor.dev" / "share";
  fs::create_directories(share);
  // Above the data root nothing is the device's: it is left as it is.
  const auto outside = root_.parent_path() / (root_.filename().string() + "-outside");
  fs::create_directories(outside / "inner");
  const struct {
    fs::path folder;
    unsigned mode;
  } loosened[] = {
      {root_, 0755},   {root_ / "AppGroups", 0777}, {share.parent_path(), 0750}, {share, 02775},
      {outside, 0755}, {outside / "inner", 0777}};
  // Each folder gets group or other access, and share also gets the setgid bit.
  for (const auto& entry : loosened)
    fs::permissions(entry.folder, fs::perms(entry.mode));

  Error error;
  // Calling on an existing folder still tightens every folder from the data root down to it, the
  // root included.
  ASSERT_TRUE(FileManager::createDirectory(share, true, &error)) << error.description();
  for (const auto& folder : {root_, root_ / "AppGroups", share.parent_path(), share})
    EXPECT_EQ(modeOf(folder), 0700u) << folder;
  // Outside the data root only the named folder is made private; its parent keeps 0755.
  ASSERT_TRUE(FileManager::createPrivateFolder(outside / "inner", &error)) << error.description();
  EXPECT_EQ(modeOf(outside / "inner"), 0700u);
  EXPECT_EQ(modeOf(outside), 0755u);
  fs::remove_all(outside);

  // The container is tightened when it is handed out.
  fs::permissions(share.parent_path(), fs::perms(0777));
  EXPECT_TRUE(
      FileManager::containerURLForSecurityApplicationGroupIdentifier("group.im.velnor.dev"));
  // Asking for the container again tightens it back to 0700.
  EXPECT_EQ(modeOf(share.parent_path()), 0700u);
}

TEST_F(FileManagerTest, FoldersOfAnotherUserAreRefusedAndLeftAsTheyAre) {
  const auto container = root_ / "AppGroups" / "group.im.velnor.dev";
  fs::create_directories(container / "share");
  fs::permissions(container, fs::perms(0755));
  // chown to another user needs privilege, so an unprivileged run skips rather than fails.
  if (!giveAway(container))
    GTEST_SKIP() << "needs the privilege to give a folder to another user";

  Error error;
  EXPECT_FALSE(FileManager::createDirectory(container / "share", true, &error));
  EXPECT_EQ(error.domain, kPOSIXErrorDomain);
  EXPECT_EQ(error.code, EPERM);
  EXPECT_NE(error.localizedDescription.find("belongs to another user"), std::string::npos)
      << error.localizedDescription;
  // The call fails with EPERM and does not change the mode of a folder it does not own.
  EXPECT_EQ(modeOf(container), 0755u);
  EXPECT_FALSE(
      FileManager::containerURLForSecurityApplicationGroupIdentifier("group.im.velnor.dev"));
}

TEST_F(FileManagerTest, OnlyAbandonedTemporaryFilesAreRemoved) {
  // These are three writer states: a number no process can have, this process, which is alive and
  // may be writing, and the parent, which is alive but is another process.
  const pid_t gone = processThatIsGone();
  const pid_t self = ::getpid();
  const pid_t living = ::getppid();
  // The cases encode the rules the test requires. A gone writer's file is removed at any age. A
  // live writer's file, this process included, is removed only when old, since an old file of this
  // number may come from a predecessor. Files without a writer number are judged by age alone and
  // only for the names the test marks removed. A non-numeric writer, a short suffix, a name
  // without a leading dot and a plain hidden file are kept.
  struct Case {
    std::string name;
    bool old;
    bool removed;
  } cases[] = {
      {temporaryName("a.plist", gone), false, true},
      {temporaryName("b.archive", gone), true, true},
      {temporaryName("c.plist", self), false, false}, // a write of this process, in progress
      {temporaryName("d.plist", self), true, true},   // a predecessor with the same number
      {temporaryName("e.plist", living), false, false},
      {temporaryName("f.plist", living), true, true},
      {".g.plist.Ab3xYz", false, false}, // the earlier naming: no writer to ask, only the age
      {".h.archive.Ab3xYz", true, true},
      {".i.txt.Ab3xYz", true, false},
      {".j.plist.velnor-tmp.12ab.Ab3xYz", true, false},
      {".k.plist.velnor-tmp." + std::to_string(gone) + ".Ab3", true, false},
      {"l.plist", true, false},
      {".hidden", true, false},
  };
  for (const auto& c : cases) {
    std::ofstream(root_ / c.name) << "x";
    if (c.old)
      makeOld(root_ / c.name);
  }
  // Only regular files are touched.
  fs::create_directory(root_ / temporaryName("folder", gone));
  fs::create_symlink(root_ / "l.plist", root_ / temporaryName("link", gone));
  fs::create_directory(root_ / "below");
  std::ofstream(root_ / "below" / temporaryName("m.plist", gone)) << "x";

  std::set<std::string> expected = namesIn(root_);
  // expected starts as what is on disk and loses each removable name; erase returns 1 only for a
  // name that is present, so removed counts real files.
  std::size_t removed = 0;
  for (const auto& c : cases)
    if (c.removed && expected.erase(c.name))
      ++removed;
  // The return value is the number of files removed.
  EXPECT_EQ(FileManager::removeAbandonedTemporaryFiles(root_), removed);
  EXPECT_EQ(namesIn(root_), expected);
  EXPECT_EQ(namesIn(root_ / "below").size(), 1u);
  // Passing true also descends into subfolders: it removes the one file below, while the folder
  // and the symlink still stay.
  EXPECT_EQ(FileManager::removeAbandonedTemporaryFiles(root_, true), 1u);
  EXPECT_TRUE(namesIn(root_ / "below").empty());
}

TEST_F(FileManagerTest, TemporaryFilesOfAnotherUserAreKept) {
  const auto name = temporaryName("a.plist", processThatIsGone());
  std::ofstream(root_ / name) << "x";
  if (!giveAway(root_ / name))
    GTEST_SKIP() << "needs the privilege to give a file to another user";
  // The file is kept even though its writer is gone, because it belongs to another user.
  EXPECT_EQ(FileManager::removeAbandonedTemporaryFiles(root_), 0u);
  EXPECT_TRUE(fs::exists(root_ / name));
}

TEST_F(FileManagerTest, AnAtomicWriteRemovesWhatKilledWritersLeftInItsFolder) {
  // 200 leftovers from a gone writer, with suffixes Ab1000 to Ab1199; each suffix has six
  // characters, so each matches the temporary shape.
  const auto prefix = ".x.plist.velnor-tmp." + std::to_string(processThatIsGone()) + ".Ab";
  for (int i = 1000; i < 1200; ++i)
    std::ofstream(root_ / (prefix + std::to_string(i))) << "x";
  // The write clears these leftovers from its own folder without being asked, leaving only the
  // target.
  ASSERT_TRUE(FileManager::writeAtomically(root_ / "x.plist", dataOf("new")));
  EXPECT_EQ(namesIn(root_), std::set<std::string>{"x.plist"});
  EXPECT_EQ(readFile(root_ / "x.plist"), "new");
}

TEST_F(FileManagerTest, ConcurrentWritersInOneFolderDoNotDisturbEachOther) {
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  // Four threads each rewrite their own file 50 times in one folder, so their temporary names must
  // never collide.
  for (int w = 0; w < 4; ++w)
    writers.emplace_back([&, w] {
      for (int i = 0; i < 50; ++i)
        if (!FileManager::writeAtomically(root_ / ("f" + std::to_string(w)),
                                          dataOf(std::to_string(i))))
          ++failures;
    });
  for (auto& writer : writers)
    writer.join();
  EXPECT_EQ(failures, 0);
  // Only the four targets remain, so no writer's temporary survived.
  EXPECT_EQ(namesIn(root_), (std::set<std::string>{"f0", "f1", "f2", "f3"}));
}

} // namespace
} // namespace platform
