// Two stores of one defaults file: in one process (two objects on one path, as an app-group suite
// and another store of the same file), and in two processes, one of them killed.
#include "platform/bundle/PropertyListSerialization.h"
#include "platform/defaults/PreferencesFile.h"
#include "platform/defaults/PreferencesJournal.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/foundation/Sandbox.h"

#include <array>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <memory>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace platform {
namespace {

namespace fs = std::filesystem;

/// The dictionary in `file` as a plain property-list reader sees it, journal or not.
Dictionary plainRead(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto root = PropertyListSerialization::propertyListFromData(
      Data{std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
  return root && root->asDictionary() ? *root->asDictionary() : Dictionary{};
}

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

class SharedStoresTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "velnor-shared-defaults-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    Sandbox::setDataRoot(root_);
    file_ = root_ / "Library" / "Preferences" / "group.shared.plist";
  }

  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  fs::path root_;
  fs::path file_;
};

/// One interleaving of two stores, A and B, of one file. Steps: "A set k 1", "A remove k",
/// "A flush" (the delayed write), "A sync", "A get k 1" (or "A get k -": absent), "A die" (the
/// process is killed: the store goes without writing; the next step of A opens a new one).
struct Interleaving {
  const char* name;
  std::vector<const char*> steps;
  /// What a new reader finds at the end.
  Dictionary expected;
  /// Whether the steps can run on `UserDefaults`, whose delayed writer folds at any moment (no
  /// "die", and "get" only where any moment gives one answer).
  bool onUserDefaults = true;
};

const std::vector<Interleaving>& interleavings() {
  static const std::vector<Interleaving> cases = {
      {"AStaleValueIsNotWrittenBack",
       {"A set k 1", "B get k 1", "A set k 2", "A flush", "B set j 5", "B flush"},
       {{"k", 2}, {"j", 5}}},
      {"AStaleValueIsNotWrittenBackBeforeTheOtherFolds",
       {"A set k 1", "B get k 1", "A set k 2", "B set j 5", "B flush", "A flush"},
       {{"k", 2}, {"j", 5}}},
      {"AStaleValueIsNotWrittenBackWithNoFoldOfTheOther",
       {"A set k 1", "B get k 1", "A set k 2", "B set j 5", "B flush"},
       {{"k", 2}, {"j", 5}}},
      {"ARemovalIsNotUndone",
       {"A set k 1", "A flush", "B get k 1", "A remove k", "B set j 5", "B flush", "A flush"},
       {{"j", 5}}},
      {"ARemovalByTheReaderHolds",
       {"A set k 1", "A flush", "B get k 1", "B remove k", "A set j 2", "A flush", "B flush"},
       {{"j", 2}}},
      {"PerKeyTheLastWriterWins",
       {"A set k 1", "B set k 2", "A set j 3", "A flush", "B sync", "B get k 2", "B get j 3"},
       {{"k", 2}, {"j", 3}}},
      {"SynchronizeReadsTheOthersChanges",
       {"A set k 1", "B sync", "B get k 1", "A set k 2", "B set j 5", "B sync", "B get k 2",
        "A sync", "A get j 5"},
       {{"k", 2}, {"j", 5}}},
      {"ADeadWritersJournalIsKeptByTheNextWriter",
       {"A set k 1", "A die", "B set j 5", "B flush"},
       {{"k", 1}, {"j", 5}},
       false},
      {"ADeadWritersJournalOverTheFile",
       {"A set k 1", "A flush", "A set k 2", "A remove r", "A die", "B get k 2", "B set j 5",
        "B flush"},
       {{"k", 2}, {"j", 5}},
       false},
      {"AWriterDyingAfterTheOtherLoaded",
       {"B get k -", "A set k 1", "A die", "B set j 5", "B flush"},
       {{"k", 1}, {"j", 5}},
       false},
      {"AReaderRemovesWhatADeadWriterLeft",
       {"A set k 1", "A die", "B get k 1", "B remove k", "B flush", "A get k -"},
       {},
       false},
      {"ADeadWriterLeftNothingToFold",
       {"A set k 1", "A sync", "A die", "B get k 1", "B flush"},
       {{"k", 1}},
       false},
  };
  return cases;
}

/// Runs `steps` against two stores of `file` made by `open` (any type with the store's calls).
template <class Store, class Open>
void run(const Interleaving& interleaving, const fs::path& file, Open open) {
  std::map<std::string, std::unique_ptr<Store>> stores;
  for (const auto* step : interleaving.steps) {
    SCOPED_TRACE(step);
    const auto parts = words(step);
    ASSERT_GE(parts.size(), 2u);
    auto& store = stores[parts[0]];
    if (!store)
      store = open(file);
    const auto& what = parts[1];
    if (what == "set") {
      store->set(parts[2], Value{std::stoi(parts[3])});
    } else if (what == "remove") {
      store->remove(parts[2]);
    } else if (what == "flush") {
      if constexpr (std::is_same_v<Store, PreferencesFile>)
        ASSERT_TRUE(store->flush());
      else
        UserDefaults::flushAll();
    } else if (what == "sync") {
      ASSERT_TRUE(store->synchronize());
    } else if (what == "get") {
      const auto value = store->object(parts[2]);
      if (parts[3] == "-")
        EXPECT_FALSE(value) << describe(*value);
      else
        EXPECT_EQ(value, Value{std::stoi(parts[3])});
    } else if (what == "die") {
      store.reset();
    } else {
      FAIL() << "unknown step";
    }
  }
  stores.clear();
}

TEST_F(SharedStoresTest, TwoStoresOfOneFileInOneProcess) {
  for (const auto& interleaving : interleavings()) {
    SCOPED_TRACE(interleaving.name);
    fs::remove_all(file_.parent_path());
    // Stores that are only dropped, never written at their end, as in a killed process.
    run<PreferencesFile>(interleaving, file_, [](const fs::path& file) {
      return std::make_unique<PreferencesFile>(file);
    });
    EXPECT_EQ(PreferencesFile::storedValues(file_), interleaving.expected);
    PreferencesFile reader(file_);
    ASSERT_TRUE(reader.synchronize());
    EXPECT_EQ(plainRead(file_), interleaving.expected);
    EXPECT_FALSE(fs::exists(PreferencesJournal::pathFor(file_)));
  }
}

TEST_F(SharedStoresTest, TwoUserDefaultsOfOneFileWhoseDelayedWritesComeAtAnyMoment) {
  for (const auto& interleaving : interleavings()) {
    if (!interleaving.onUserDefaults)
      continue;
    SCOPED_TRACE(interleaving.name);
    fs::remove_all(file_.parent_path());
    run<UserDefaults>(interleaving, file_,
                      [](const fs::path& file) { return std::make_unique<UserDefaults>(file); });
    EXPECT_EQ(PreferencesFile::storedValues(file_), interleaving.expected);
    EXPECT_EQ(plainRead(file_), interleaving.expected) << "written when the stores went";
  }
}

TEST_F(SharedStoresTest, FoldsThatRaceChangesLoseNone) {
  // Two stores of the file change keys of their own and one key of both, and fold, on threads
  // of their own; however the folds fall between the changes, a new reader finds the last value
  // of every key.
  PreferencesFile first(file_);
  PreferencesFile second(file_);
  constexpr int kChanges = 300;
  const Data large{std::vector<std::uint8_t>(std::size_t{64} * 1024, 0x5A)};
  const auto writer = [&large](PreferencesFile& store, const std::string& prefix) {
    for (int i = 0; i < kChanges; ++i) {
      store.set(prefix + std::to_string(i % 7), i);
      store.set(prefix + "once" + std::to_string(i), i);
      if (i % 10 == 0)
        store.set(prefix + "large", large);
      if (i % 50 == 0)
        store.remove(prefix + "large");
    }
    store.set("shared", prefix);
  };
  std::atomic<int> writing{2};
  const auto folder = [&writing](PreferencesFile& store, bool synchronizing) {
    while (writing.load() > 0)
      synchronizing ? store.synchronize() : store.flush();
  };
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    writer(first, "a");
    --writing;
  });
  threads.emplace_back([&] {
    writer(second, "b");
    --writing;
  });
  threads.emplace_back([&] { folder(first, false); });
  threads.emplace_back([&] { folder(second, true); });
  for (auto& thread : threads)
    thread.join();

  const auto stored = PreferencesFile::storedValues(file_);
  const auto valueOf = [&stored](const std::string& key) {
    const auto* value = stored.find(std::string_view(key));
    return value ? *value : Value{};
  };
  for (const std::string prefix : {"a", "b"}) {
    for (int k = 0; k < 7; ++k) {
      const int last = kChanges - 1 - (kChanges - 1 - k) % 7;
      EXPECT_EQ(valueOf(prefix + std::to_string(k)), Value{last}) << prefix << k;
    }
    EXPECT_EQ(valueOf(prefix + "large"), Value{large});
    for (int i = 0; i < kChanges; ++i)
      ASSERT_EQ(valueOf(prefix + "once" + std::to_string(i)), Value{i}) << prefix << i;
  }
  ASSERT_TRUE(stored.find(std::string_view("shared")));
  ASSERT_TRUE(first.flush());
  ASSERT_TRUE(second.synchronize());
  EXPECT_EQ(plainRead(file_), stored);
  EXPECT_EQ(second.object("shared"), valueOf("shared"));
}

#ifndef DEFAULTS_STORE_HELPER
#error "DEFAULTS_STORE_HELPER names the helper program"
#endif

/// A store of the file in another process (tests/platform/defaults/DefaultsStoreHelper.cpp),
/// driven line by line through pipes.
class StoreProcess {
public:
  explicit StoreProcess(const fs::path& file) {
    std::array<int, 2> input{};
    std::array<int, 2> output{};
    if (::pipe2(input.data(), O_CLOEXEC) != 0 || ::pipe2(output.data(), O_CLOEXEC) != 0)
      throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    std::string program = DEFAULTS_STORE_HELPER;
    std::string path = file.string();
    std::vector<char*> arguments{program.data(), path.data(), nullptr};
    const int failed =
        ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    if (failed != 0)
      throw std::runtime_error("the helper could not be started");
    in_ = ::fdopen(input[1], "w");
    out_ = ::fdopen(output[0], "r");
  }

  ~StoreProcess() {
    if (in_ != nullptr)
      std::fclose(in_);
    if (pid_ > 0)
      ::waitpid(pid_, nullptr, 0);
    if (out_ != nullptr)
      std::fclose(out_);
  }

  StoreProcess(const StoreProcess&) = delete;
  StoreProcess& operator=(const StoreProcess&) = delete;

  /// Sends `line` and waits for its answer.
  std::string ask(const std::string& line) {
    std::fputs((line + "\n").c_str(), in_);
    std::fflush(in_);
    char* answer = nullptr;
    std::size_t capacity = 0;
    const auto length = ::getline(&answer, &capacity, out_);
    std::string text = length > 0 ? std::string(answer, static_cast<std::size_t>(length - 1)) : "";
    std::free(answer);
    return text;
  }

  /// Kills the process with SIGKILL: nothing of it runs after.
  void kill() {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    pid_ = -1;
  }

  /// Ends its input: the process writes what it holds and exits.
  void end() {
    std::fclose(in_);
    in_ = nullptr;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    pid_ = -1;
  }

private:
  pid_t pid_ = -1;
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
};

TEST_F(SharedStoresTest, AKilledProcessesChangesAreKeptByTheJournalAlone) {
  // Whatever the other process does next: writes another key and synchronizes, writes and ends
  // (its store is written at its end), or only reads and ends.
  struct Case {
    const char* name;
    std::vector<const char*> next;
    Dictionary expected;
  };
  for (const auto& [name, next, expected] :
       {Case{"AnotherKeyAndSync", {"set badge 3", "sync"}, {{"queue", "two"}, {"badge", "3"}}},
        Case{"AnotherKeyAndEnd", {"set badge 3"}, {{"queue", "two"}, {"badge", "3"}}},
        Case{"SameKeyLater", {"set queue three"}, {{"queue", "three"}}},
        Case{"ReadOnly", {"get queue"}, {{"queue", "two"}}}}) {
    SCOPED_TRACE(name);
    fs::remove_all(file_.parent_path());
    {
      StoreProcess killed(file_);
      // The delayed write never comes: only the journal can keep the changes.
      ASSERT_EQ(killed.ask("hold"), "ok");
      ASSERT_EQ(killed.ask("set before one"), "ok");
      ASSERT_EQ(killed.ask("sync"), "ok");
      ASSERT_EQ(killed.ask("remove before"), "ok");
      ASSERT_EQ(killed.ask("set queue one"), "ok");
      ASSERT_EQ(killed.ask("set queue two"), "ok");
      killed.kill();
    }
    EXPECT_EQ(plainRead(file_), (Dictionary{{"before", "one"}}))
        << "nothing folded before the kill";
    EXPECT_EQ(PreferencesFile::storedValues(file_), (Dictionary{{"queue", "two"}}));

    StoreProcess other(file_);
    EXPECT_EQ(other.ask("get queue"), "value queue two");
    for (const auto* line : next)
      EXPECT_NE(other.ask(line), "failed") << line;
    other.end();
    EXPECT_EQ(PreferencesFile::storedValues(file_), expected);
    // Even a store that only read folds what the journal gave it, at its end.
    EXPECT_EQ(plainRead(file_), expected);
  }
}

TEST_F(SharedStoresTest, TwoLiveProcessesNeverUndoEachOthersChanges) {
  StoreProcess a(file_);
  StoreProcess b(file_);
  ASSERT_EQ(a.ask("hold"), "ok");
  ASSERT_EQ(b.ask("hold"), "ok");
  ASSERT_EQ(a.ask("set k 1"), "ok");
  ASSERT_EQ(b.ask("get k"), "value k 1");
  ASSERT_EQ(a.ask("set k 2"), "ok");
  ASSERT_EQ(a.ask("sync"), "ok");
  ASSERT_EQ(b.ask("set j 5"), "ok");
  ASSERT_EQ(b.ask("sync"), "ok");
  EXPECT_EQ(b.ask("get k"), "value k 2");
  EXPECT_EQ(plainRead(file_), (Dictionary{{"k", "2"}, {"j", "5"}}));

  // Changes of both, interleaved and never written by either, then both killed.
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(a.ask("set a" + std::to_string(i) + " " + std::to_string(i)), "ok");
    ASSERT_EQ(b.ask("set b" + std::to_string(i) + " " + std::to_string(i)), "ok");
    ASSERT_EQ(b.ask("set k b" + std::to_string(i)), "ok");
  }
  a.kill();
  b.kill();
  Dictionary expected{{"k", "b49"}, {"j", "5"}};
  for (int i = 0; i < 50; ++i) {
    expected.set(Value{"a" + std::to_string(i)}, Value{std::to_string(i)});
    expected.set(Value{"b" + std::to_string(i)}, Value{std::to_string(i)});
  }
  const auto stored = PreferencesFile::storedValues(file_);
  EXPECT_EQ(stored.size(), expected.size());
  for (const auto& [key, value] : expected.entries()) {
    const std::string_view name = *key.asText();
    EXPECT_EQ(stored.find(name) ? *stored.find(name) : Value{}, value) << name;
  }
}

} // namespace
} // namespace platform
