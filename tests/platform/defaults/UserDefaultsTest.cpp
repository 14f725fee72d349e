/*
 * Checks the platform's user-defaults store against real files in a throwaway folder. Each test
 * gets a fresh data root and a main bundle with a fixed identifier, then writes through
 * UserDefaults and checks the result in memory, after a reset and on disk. Free helpers read a
 * plist straight from disk, so the disk is checked without going through the store. Tests of
 * process exit and of being killed re-run the same test in a child process, steered by an
 * environment variable, and the parent then inspects the files the child left behind.
 */
#include "platform/defaults/UserDefaults.h"

#include "platform/bundle/Bundle.h"
#include "platform/bundle/PropertyListSerialization.h"
#include "platform/defaults/PreferencesFlusher.h"
#include "platform/files/FileManager.h"
#include "platform/foundation/Sandbox.h"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <limits>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

namespace platform {
namespace {

namespace fs = std::filesystem;

// Installed as the bundle identifier in every test's main bundle; it also names the standard
// store's file.
constexpr const char* kBundleIdentifier = "im.velnor.defaults-test";

fs::path makeTemporaryFolder() {
  // mkdtemp replaces the trailing XXXXXX in place, so the buffer must be writable; `data()` of a
  // non-const string gives that.
  std::string pattern = (fs::temp_directory_path() / "velnor-defaults-XXXXXX").string();
  if (!::mkdtemp(pattern.data()))
    throw std::runtime_error("mkdtemp failed");
  return pattern;
}

void writeFile(const fs::path& file, const std::string& bytes) {
  // `trunc` makes each call replace the whole file rather than appending to it.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// The dictionary stored in `file`, read straight from the disk.
std::optional<Dictionary> readPlist(const fs::path& file) {
  const auto bytes = readFile(file);
  // The parser takes a Data, so the raw file bytes are copied into it unchanged.
  Data data;
  data.bytes.assign(bytes.begin(), bytes.end());
  auto root = PropertyListSerialization::propertyListFromData(data);
  // An unreadable file or a root that is not a dictionary both come back as nullopt, so callers
  // cannot tell those two cases from a missing key.
  if (!root || !root->asDictionary())
    return std::nullopt;
  return *root->asDictionary();
}

/// The value under `key` in `file`, read straight from the disk.
std::optional<Value> valueOnDisk(const fs::path& file, std::string_view key) {
  const auto dictionary = readPlist(file);
  // When the file has no dictionary, `find` is never called and the result is simply absent.
  const auto* value = dictionary ? dictionary->find(key) : nullptr;
  return value ? std::optional<Value>(*value) : std::nullopt;
}

unsigned permissions(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  // The mask keeps the permission, setuid, setgid and sticky bits and drops the file-type bits, so
  // a private file compares equal to 0600.
  return info.st_mode & 07777;
}

/// Runs the current test again in a new process of this program with `variable` set to `value`
/// in its environment; returns the child's wait status (-1 when it could not be started).
int runThisTestInAChild(const char* variable, const std::string& value) {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  // The filter names only the running test, so the child runs this one test and skips the rest of
  // the suite.
  const std::string filter =
      std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
  const std::string setting = std::string(variable) + "=" + value;
  std::vector<char*> environment;
  // The child inherits the whole parent environment. The extra setting is appended after it, and
  // the list ends with the null that posix_spawn requires.
  for (char** entry = environ; *entry; ++entry)
    environment.push_back(*entry);
  environment.push_back(const_cast<char*>(setting.c_str()));
  environment.push_back(nullptr);
  // On Linux this path resolves to the running test binary.
  std::string program = "/proc/self/exe";
  std::vector<char*> arguments = {program.data(), const_cast<char*>(filter.c_str()), nullptr};
  pid_t child = 0;
  if (::posix_spawn(&child, program.c_str(), nullptr, nullptr, arguments.data(),
                    environment.data()) != 0)
    return -1;
  int status = 0;
  if (::waitpid(child, &status, 0) != child)
    return -1;
  return status;
}

void installBundle(const fs::path& folder, Dictionary info) {
  fs::create_directories(folder);
  // The Info.plist is serialized with the same property-list code that the store uses.
  auto bytes = PropertyListSerialization::dataFromPropertyList(Value{std::move(info)});
  writeFile(folder / "Info.plist", std::string(bytes->bytes.begin(), bytes->bytes.end()));
  // The ASSERT returns only from this helper, not from the calling test.
  ASSERT_TRUE(Bundle::setMainBundlePath(folder));
}

/// Every test gets a fresh data root and a main bundle with a known identifier.
class UserDefaultsTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Every store path in the test is derived from this fresh root, which keeps tests from seeing
    // each other's files.
    root_ = makeTemporaryFolder();
    installBundle(root_ / "App.app", Dictionary{{"CFBundleIdentifier", kBundleIdentifier}});
    Sandbox::setDataRoot(root_ / "data");
    // The reset comes after the bundle and the data root are set, so the standard store picks up
    // both of them.
    UserDefaults::resetForTesting();
  }

  void TearDown() override {
    UserDefaults::resetForTesting();
    std::error_code ignored;
    // The error_code overload reports failures instead of throwing, so TearDown cannot abort on
    // cleanup.
    fs::remove_all(root_, ignored);
  }

  fs::path standardFile() const {
    // The location expected for the standard store: <data root>/Library/Preferences/<bundle
    // identifier>.plist.
    return root_ / "data" / "Library" / "Preferences" / (std::string(kBundleIdentifier) + ".plist");
  }

  fs::path root_;
};

TEST_F(UserDefaultsTest, StandardStoreLivesUnderTheBundleIdentifier) {
  EXPECT_EQ(UserDefaults::standard().file(), standardFile());
  // Two calls must return the same object.
  EXPECT_EQ(&UserDefaults::standard(), &UserDefaults::standard());
}

TEST_F(UserDefaultsTest, StandardStoreFollowsANewDataRootAfterAReset) {
  auto& store = UserDefaults::standard();
  store.set("where", "first");
  ASSERT_TRUE(store.synchronize());

  Sandbox::setDataRoot(root_ / "other");
  UserDefaults::resetForTesting();
  // After the reset, the instance reads from the new root, so the value synchronized under the old
  // root is gone.
  EXPECT_FALSE(store.object("where")) << "the new data root starts empty";
  store.set("where", "second");
  ASSERT_TRUE(store.synchronize());
  EXPECT_EQ(store.file().parent_path(), root_ / "other" / "Library" / "Preferences");
  // The first file is left as it was: the value under the old root is still "first".
  EXPECT_EQ(valueOnDisk(standardFile(), "where"), Value{"first"});
  EXPECT_EQ(valueOnDisk(store.file(), "where"), Value{"second"});
}

TEST_F(UserDefaultsTest, ValuesOfEveryKindSurviveAFreshProcessState) {
  const Data bytes{{0x00, 0xFF, 0x10}};
  // The fractional quarter second checks that dates keep sub-second precision through the file.
  const Date date{1700000000.25};
  const std::vector<std::pair<std::string, Value>> cases = {
      {"yes", Value{true}},
      {"no", Value{false}},
      {"zero", Value{0}},
      {"negative", Value{-42}},
      {"int64Max", Value{std::numeric_limits<std::int64_t>::max()}},
      {"int64Min", Value{std::numeric_limits<std::int64_t>::min()}},
      {"uint64Max", Value{std::numeric_limits<std::uint64_t>::max()}},
      {"real", Value{3.25}},
      {"text", Value{"héllo / wörld"}},
      {"emptyText", Value{""}},
      {"data", Value{bytes}},
      {"emptyData", Value{Data{}}},
      {"date", Value{date}},
      {"array", Value{Array{1, "two", 3.5, Array{}}}},
      {"dictionary", Value{Dictionary{{"b", 1}, {"a", Dictionary{{"nested", true}}}}}},
  };
  auto& store = UserDefaults::standard();
  for (const auto& [key, value] : cases)
    store.set(key, value);
  ASSERT_TRUE(store.synchronize());

  // The reset drops the in-memory state, so the values below can only come from the file.
  UserDefaults::resetForTesting();
  auto& fresh = UserDefaults::standard();
  for (const auto& [key, value] : cases) {
    SCOPED_TRACE(key);
    const auto stored = fresh.object(key);
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, value);
  }
  // Signed and unsigned stay apart beyond the signed range.
  EXPECT_EQ(fresh.object("uint64Max")->kind(), Value::Kind::unsignedInteger);
  EXPECT_EQ(fresh.object("int64Min")->kind(), Value::Kind::integer);
  EXPECT_EQ(fresh.object("real")->kind(), Value::Kind::real);
  // Dictionary entries keep their order.
  const auto dictionary = fresh.dictionary("dictionary");
  ASSERT_TRUE(dictionary);
  // "b" was inserted before "a", so staying first shows that insertion order is kept rather than
  // keys being sorted.
  EXPECT_EQ(*dictionary->entries()[0].first.asText(), "b");
}

TEST_F(UserDefaultsTest, TextsWithANulAreKeptWhole) {
  using namespace std::string_literals;
  const std::vector<std::pair<std::string, Value>> cases = {
      {"value", Value{"a\0b"s}},
      {"onlyNul", Value{"\0"s}},
      {"nonAscii", Value{"中\0文"s}},
      {"nested", Value{Dictionary{{"k\0ey"s, Array{"x\0"s}}}}},
      {"key\0suffix"s, Value{"under a key with a NUL"}},
      {"key", Value{"not the key above"}},
  };
  auto& store = UserDefaults::standard();
  for (const auto& [key, value] : cases)
    store.set(key, value);
  ASSERT_TRUE(store.synchronize());

  UserDefaults::resetForTesting();
  for (const auto& [key, value] : cases) {
    // PrintToString escapes the NUL, so the trace stays readable.
    SCOPED_TRACE(testing::PrintToString(key));
    EXPECT_EQ(UserDefaults::standard().object(key), value);
    // The check is made against the file as well as memory, so a value cut at the NUL cannot hide
    // behind an in-memory copy.
    EXPECT_EQ(valueOnDisk(standardFile(), key), value);
  }
}

TEST_F(UserDefaultsTest, RemovedKeysStayRemoved) {
  auto& store = UserDefaults::standard();
  store.set("kept", "a");
  store.set("gone", "b");
  ASSERT_TRUE(store.synchronize());
  // Both keys were synchronized first, so the removals have to reach a file that already holds
  // them.
  store.remove("gone");
  store.set("kept", Value{}); // a null value removes, too
  store.set("other", 1);
  ASSERT_TRUE(store.synchronize());

  UserDefaults::resetForTesting();
  EXPECT_FALSE(UserDefaults::standard().object("gone"));
  EXPECT_FALSE(UserDefaults::standard().object("kept"));
  // A key set in the same batch as the removals still arrives.
  EXPECT_EQ(UserDefaults::standard().integer("other"), 1);
}

TEST_F(UserDefaultsTest, FilesArePrivateAndReplacedWithoutLeftovers) {
  auto& store = UserDefaults::standard();
  // Five synchronized writes replace the file five times; any leftover temporary file would show
  // up in the listing below.
  for (int i = 0; i < 5; ++i) {
    store.set("counter", i);
    ASSERT_TRUE(store.synchronize());
  }
  EXPECT_EQ(permissions(standardFile()), 0600u);
  EXPECT_EQ(permissions(standardFile().parent_path()), 0700u);
  // This is the Library folder, which must be private as well as Preferences.
  EXPECT_EQ(permissions(standardFile().parent_path().parent_path()), 0700u);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(standardFile().parent_path()))
    names.push_back(entry.path().filename().string());
  // After the replacements, the Preferences folder holds only the store's own file.
  EXPECT_EQ(names, std::vector<std::string>{standardFile().filename().string()});
}

TEST_F(UserDefaultsTest, WriteWithoutSynchronizeReachesTheDiskShortlyAfter) {
  UserDefaults::standard().set("late", "value");
  // The write happens on the store's own thread; wait for it, but not forever.
  std::optional<Value> onDisk;
  // Polled every 10 ms for at most 20 seconds, so a delayed write that never happens fails the
  // test instead of hanging it.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!onDisk && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    onDisk = valueOnDisk(standardFile(), "late");
  }
  EXPECT_EQ(onDisk, Value{"value"});
}

TEST_F(UserDefaultsTest, FlushAllWritesPendingChangesAtOnce) {
  UserDefaults::standard().set("pending", 7);
  auto suite = UserDefaults::suite("group.example");
  ASSERT_TRUE(suite);
  suite->set("pending", 8);
  // No synchronize is called on either store, so both values can only reach disk through flushAll.
  UserDefaults::flushAll();
  EXPECT_EQ(valueOnDisk(standardFile(), "pending"), Value{7});
  EXPECT_EQ(valueOnDisk(suite->file(), "pending"), Value{8});
}

TEST_F(UserDefaultsTest, PendingChangesAreWrittenWhenTheProcessExits) {
  constexpr const char* kChildRoot = "VELNOR_DEFAULTS_TEST_CHILD_ROOT";
  // The child process runs this same test with the variable set, so its branch runs instead of the
  // parent's.
  if (const char* childRoot = std::getenv(kChildRoot)) {
    // The child: write without synchronize and end the process at once, before the delayed
    // write is due.
    Sandbox::setDataRoot(childRoot);
    UserDefaults::resetForTesting();
    UserDefaults::standard().set("atExit", "written");
    // std::exit runs exit-time handlers, which here must write the pending change. TearDown never
    // runs in the child.
    std::exit(0);
  }

  // The parent runs this same test in a new process of this program.
  const int status = runThisTestInAChild(kChildRoot, (root_ / "data").string());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(valueOnDisk(standardFile(), "atExit"), Value{"written"});
}

TEST_F(UserDefaultsTest, ChangesSurviveTheProcessBeingKilledRightAfter) {
  constexpr const char* kChildRoot = "VELNOR_DEFAULTS_TEST_KILLED_ROOT";
  if (const char* childRoot = std::getenv(kChildRoot)) {
    // The child: change the store without synchronize and die at once, with no chance to write.
    Sandbox::setDataRoot(childRoot);
    UserDefaults::resetForTesting();
    auto& store = UserDefaults::standard();
    store.set("kept", "before");
    // "before" (1, written by the parent) is loaded into this store; the synchronize puts "kept" =
    // "before" into the file itself.
    ASSERT_TRUE(store.synchronize());
    store.set("kept", "after");
    store.set("data", Data{{1, 2, 3}});
    store.remove("before");
    std::error_code ignored;
    // root_ here is the child's own temporary folder from its SetUp, and the data is not stored
    // there. SIGKILL skips TearDown, so this is the child's only cleanup.
    fs::remove_all(root_, ignored);
    ::kill(::getpid(), SIGKILL);
  }

  // The delayed writer is held, so that the folder is listed below between writes: only the
  // synchronous writes of this test touch it.
  struct Hold {
    Hold() { PreferencesFlusher::shared().holdForTesting(true); }
    ~Hold() { PreferencesFlusher::shared().holdForTesting(false); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
  } hold;
  UserDefaults::standard().set("before", 1);
  ASSERT_TRUE(UserDefaults::standard().synchronize());
  const int status = runThisTestInAChild(kChildRoot, (root_ / "data").string());
  // A normal exit here would mean the child failed an ASSERT before reaching the kill.
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_EQ(WTERMSIG(status), SIGKILL);

  // The reset reloads from disk, so the child's three unsynchronized changes can only come from
  // the journal it left.
  UserDefaults::resetForTesting();
  auto& store = UserDefaults::standard();
  EXPECT_EQ(store.string("kept"), "after");
  EXPECT_EQ(store.data("data"), (Data{{1, 2, 3}}));
  EXPECT_FALSE(store.object("before"));
  // What the journal gave back is written to the file itself; then no journal is left.
  ASSERT_TRUE(store.synchronize());
  EXPECT_EQ(valueOnDisk(standardFile(), "kept"), Value{"after"});
  EXPECT_FALSE(valueOnDisk(standardFile(), "before"));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(standardFile().parent_path()))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{standardFile().filename().string()});
}

TEST_F(UserDefaultsTest, AChangeTheJournalCannotTakeIsWrittenAtOnce) {
  // A key longer than a journal record takes (1 MiB): only the file itself can keep the change,
  // so it is written before `set` returns; journaled changes wait for the delayed write.
  auto& store = UserDefaults::standard();
  // That is 1,048,577 bytes, one more than the 1 MiB record limit.
  const std::string longKey((1U << 20) + 1, 'k');
  store.set("journaled", 1);
  store.set(longKey, 2);
  EXPECT_EQ(valueOnDisk(standardFile(), longKey), Value{2});
  // The earlier journaled change goes into the same immediate write of the file.
  EXPECT_EQ(valueOnDisk(standardFile(), "journaled"), Value{1}) << "folded with it";
}

TEST_F(UserDefaultsTest, AnotherProcessSeesWritesAfterSynchronize) {
  // A second store on the same file behaves as the store of another process would.
  auto& app = UserDefaults::standard();
  // A separate instance on the same path, built directly rather than through standard().
  UserDefaults extension(standardFile());
  EXPECT_FALSE(extension.object("shared"));

  app.set("shared", "from app");
  ASSERT_TRUE(app.synchronize());
  EXPECT_FALSE(extension.object("shared")) << "reads come from memory until synchronize";
  ASSERT_TRUE(extension.synchronize());
  // Synchronize also reloads what other writers put in the file.
  EXPECT_EQ(extension.string("shared"), "from app");

  // Changes of both sides are merged key by key.
  extension.set("mine", 1);
  ASSERT_TRUE(extension.synchronize());
  app.set("yours", 2);
  ASSERT_TRUE(app.synchronize());
  EXPECT_EQ(valueOnDisk(standardFile(), "shared"), Value{"from app"});
  EXPECT_EQ(valueOnDisk(standardFile(), "mine"), Value{1});
  // Neither side's synchronize dropped the other's keys.
  EXPECT_EQ(valueOnDisk(standardFile(), "yours"), Value{2});
}

TEST_F(UserDefaultsTest, CorruptFileReadsAsEmptyAndIsKeptAsideOnWrite) {
  fs::create_directories(standardFile().parent_path());
  // The bytes start like a binary property list header but do not parse as one.
  const std::string garbage = "bplist00 this is not a property list";
  writeFile(standardFile(), garbage);

  auto& store = UserDefaults::standard();
  EXPECT_FALSE(store.object("anything"));
  // Synchronize succeeds with nothing changed, and it leaves the unreadable file untouched.
  EXPECT_TRUE(store.synchronize());
  EXPECT_EQ(readFile(standardFile()), garbage) << "nothing is overwritten without a change";

  // The file is loosened first, so the checks below show that the rewrite makes it private again.
  fs::permissions(standardFile(), fs::perms(0644));
  store.set("fresh", true);
  ASSERT_TRUE(store.synchronize());
  auto aside = standardFile();
  // Before the new file is written, the unreadable one is moved aside under this name with its
  // bytes intact.
  aside += ".corrupt";
  EXPECT_EQ(readFile(aside), garbage);
  EXPECT_EQ(permissions(aside), 0600u);
  EXPECT_EQ(permissions(standardFile()), 0600u);
  EXPECT_EQ(valueOnDisk(standardFile(), "fresh"), Value{true});
}

TEST_F(UserDefaultsTest, LoosenedFoldersAreMadePrivateWhenTheStoreIsWritten) {
  const auto preferences = standardFile().parent_path();
  fs::create_directories(preferences);
  // Data root, Library and Preferences are all opened up. One write must tighten all three.
  for (const auto& folder : {root_ / "data", preferences.parent_path(), preferences})
    fs::permissions(folder, fs::perms(0777));
  UserDefaults::standard().set("k", 1);
  ASSERT_TRUE(UserDefaults::standard().synchronize());
  for (const auto& folder : {root_ / "data", preferences.parent_path(), preferences})
    EXPECT_EQ(permissions(folder), 0700u) << folder;
}

TEST_F(UserDefaultsTest, TemporaryFilesOfKilledWritersAreRemovedAtTheNextWrite) {
  const auto preferences = standardFile().parent_path();
  fs::create_directories(preferences);
  // What a writer killed during its write leaves: its process number is one no process has.
  std::ifstream limit("/proc/sys/kernel/pid_max");
  long gone = 0;
  limit >> gone;
  // The fifty names follow the store's temporary-file pattern: a dot, the file name, the tag, the
  // dead writer's process number and a distinct suffix.
  for (int i = 0; i < 50; ++i)
    writeFile(preferences / ("." + standardFile().filename().string() + ".velnor-tmp." +
                             std::to_string(gone) + ".Xy" + std::to_string(1000 + i)),
              "partial");
  UserDefaults::standard().set("k", 1);
  ASSERT_TRUE(UserDefaults::standard().synchronize());
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(preferences))
    names.push_back(entry.path().filename().string());
  // Only the store's own file remains; every stale temporary file was removed.
  EXPECT_EQ(names, std::vector<std::string>{standardFile().filename().string()});
}

TEST_F(UserDefaultsTest, XmlPropertyListsAreRead) {
  fs::create_directories(standardFile().parent_path());
  // The file is written directly as XML, never through the store, so the store has to read XML as
  // well as its own format.
  writeFile(standardFile(), *PropertyListSerialization::xmlFromPropertyList(Value{Dictionary{
                                {"fromXml", 5}, {"storage_caches", Dictionary{{"k", "v"}}}}}));
  EXPECT_EQ(UserDefaults::standard().integer("fromXml"), 5);
  EXPECT_EQ(UserDefaults::standard().dictionary("storage_caches"), (Dictionary{{"k", "v"}}));
}

TEST_F(UserDefaultsTest, TypedReadsGiveAbsentForOtherKinds) {
  auto& store = UserDefaults::standard();
  store.set("text", "words");
  store.set("dictionary", Dictionary{{"k", 1}});
  // Each typed read gives nothing when the stored kind differs; it does not convert.
  EXPECT_FALSE(store.dictionary("text"));
  EXPECT_FALSE(store.array("dictionary"));
  EXPECT_FALSE(store.data("text"));
  EXPECT_FALSE(store.string("dictionary"));
  EXPECT_FALSE(store.string("missing"));
  EXPECT_EQ(store.string("text"), "words");
  EXPECT_TRUE(store.dictionary("dictionary"));
}

TEST_F(UserDefaultsTest, NumericReadsCoerceLikeThePlatform) {
  struct Case {
    Value stored;
    bool boolean;
    std::int64_t integer;
    double real;
  };
  const std::vector<Case> cases = {
      {Value{true}, true, 1, 1.0},
      {Value{false}, false, 0, 0.0},
      {Value{0}, false, 0, 0.0},
      {Value{-3}, true, -3, -3.0},
      {Value{2.75}, true, 2, 2.75},
      {Value{-2.75}, true, -2, -2.75},
      {Value{0.25}, true, 0, 0.25},
      {Value{1e300}, true, std::numeric_limits<std::int64_t>::max(), 1e300},
      {Value{std::numeric_limits<std::uint64_t>::max()}, true,
       std::numeric_limits<std::int64_t>::max(), 18446744073709551615.0},
      {Value{"YES"}, true, 0, 0.0},
      {Value{"true"}, true, 0, 0.0},
      {Value{"no"}, false, 0, 0.0},
      {Value{"1"}, true, 1, 1.0},
      {Value{" 42abc"}, true, 42, 42.0},
      {Value{"0"}, false, 0, 0.0},
      {Value{"-7.5"}, true, -7, -7.5},
      {Value{Array{1}}, false, 0, 0.0},
  };
  auto& store = UserDefaults::standard();
  for (const auto& c : cases) {
    // Each failure is labelled with describe's text for the stored case.
    SCOPED_TRACE(describe(c.stored));
    // The same key is overwritten for every case, so each check sees only that case's value.
    store.set("key", c.stored);
    EXPECT_EQ(store.boolean("key"), c.boolean);
    EXPECT_EQ(store.integer("key"), c.integer);
    EXPECT_DOUBLE_EQ(store.real("key"), c.real);
  }
  // A missing key reads as false, 0 and 0.0.
  EXPECT_FALSE(store.boolean("missing"));
  EXPECT_EQ(store.integer("missing"), 0);
  EXPECT_EQ(store.real("missing"), 0.0);
}

TEST_F(UserDefaultsTest, ValuesAPropertyListCannotHoldAreLeftOut) {
  Dictionary mixed;
  mixed.set(Value{"text key"}, Value{1});
  // A number key and a null value cannot be held in a property-list dictionary.
  mixed.set(Value{7}, Value{"number key"});
  mixed.set(Value{"null value"}, Value{});
  auto& store = UserDefaults::standard();
  // The null array element is also dropped; it shrinks the list to {1, 2}.
  store.set("mixed", Dictionary{{"inner", mixed}, {"list", Array{1, Value{}, 2}}});
  ASSERT_TRUE(store.synchronize());

  const Value expected{Dictionary{{"inner", Dictionary{{"text key", 1}}}, {"list", Array{1, 2}}}};
  // Right after synchronize, memory already matches the trimmed form, not what was set.
  EXPECT_EQ(store.object("mixed"), expected) << "memory holds what the file holds";
  UserDefaults::resetForTesting();
  EXPECT_EQ(UserDefaults::standard().object("mixed"), expected);
}

TEST_F(UserDefaultsTest, SuiteOfAnEntitledGroupLivesInItsContainer) {
  const auto container = root_ / "data" / "AppGroups" / "group.im.velnor.dev";
  // The entitlement is global state; it is cleared again at the end so later tests do not inherit
  // it.
  FileManager::setEntitledAppGroups({"group.im.velnor.dev"});
  auto suite = UserDefaults::suite("group.im.velnor.dev");
  ASSERT_TRUE(suite);
  EXPECT_EQ(suite->file(), container / "Library" / "Preferences" / "group.im.velnor.dev.plist");
  // Asking for the same name again gives back the same handle.
  EXPECT_EQ(UserDefaults::suite("group.im.velnor.dev"), suite) << "one instance per name";

  suite->set("language", "zh-Hans");
  ASSERT_TRUE(suite->synchronize());
  EXPECT_EQ(permissions(suite->file()), 0600u);
  EXPECT_EQ(permissions(suite->file().parent_path()), 0700u);
  FileManager::setEntitledAppGroups({});
}

TEST_F(UserDefaultsTest, SuiteWithoutAContainerLivesBesideTheStandardStore) {
  // A folder of that name is no container unless the app is entitled to the group.
  fs::create_directories(root_ / "data" / "AppGroups" / "group.im.velnor");
  auto suite = UserDefaults::suite("group.im.velnor");
  ASSERT_TRUE(suite);
  EXPECT_EQ(suite->file(), standardFile().parent_path() / "group.im.velnor.plist");
}

TEST_F(UserDefaultsTest, SuiteNamesThatCannotBeAFileAreRejected) {
  const std::vector<std::string> names = {"",
                                          kBundleIdentifier,
                                          "/",
                                          "a/b",
                                          "../escape",
                                          "..",
                                          ".",
                                          "x/",
                                          std::string("nul\0byte", 8),
                                          std::string(300, 'n')};
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(UserDefaults::suite(name));
  }
  // Nothing was created at root_ from the "../escape" name.
  EXPECT_FALSE(fs::exists(root_ / "escape.plist"));
}

TEST_F(UserDefaultsTest, StandardStoreWithoutBundleIdentifierHasAFallbackName) {
  auto& store = UserDefaults::standard();
  // The new bundle has a name but no CFBundleIdentifier.
  installBundle(root_ / "Anonymous.app", Dictionary{{"CFBundleName", "Anonymous"}});
  EXPECT_EQ(store.file(), standardFile()) << "the file changes only at a reset";
  UserDefaults::resetForTesting();
  EXPECT_EQ(&UserDefaults::standard(), &store);
  // With no identifier, the store falls back to a fixed file name.
  EXPECT_EQ(UserDefaults::standard().file(),
            root_ / "data" / "Library" / "Preferences" / "standard.plist");
}

TEST_F(UserDefaultsTest, StoresAreSafeToUseFromSeveralThreads) {
  auto& store = UserDefaults::standard();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&store, t] {
      for (int i = 0; i < 200; ++i) {
        // Each thread writes its own key and reads its neighbour's key, so reads and writes
        // overlap on one store.
        store.set("thread" + std::to_string(t), i);
        (void)store.integer("thread" + std::to_string((t + 1) % 4));
        // Synchronize runs at i = 0, 50, 100 and 150, which mixes disk writes into the concurrent
        // traffic.
        if (i % 50 == 0)
          store.synchronize();
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  ASSERT_TRUE(store.synchronize());
  UserDefaults::resetForTesting();
  for (int t = 0; t < 4; ++t)
    EXPECT_EQ(UserDefaults::standard().integer("thread" + std::to_string(t)), 199);
}

} // namespace
} // namespace platform
