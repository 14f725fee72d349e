#include "platform/defaults/PreferencesJournal.h"

#include "platform/bundle/PropertyListSerialization.h"
#include "platform/defaults/PreferencesFile.h"
#include "platform/foundation/Sandbox.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sys/stat.h>

namespace platform {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// The dictionary in `file` as a plain property-list reader sees it, journal or not.
Dictionary plainRead(const fs::path& file) {
  const auto bytes = readFile(file);
  auto root = PropertyListSerialization::propertyListFromData(
      Data{std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
  return root && root->asDictionary() ? *root->asDictionary() : Dictionary{};
}

unsigned permissions(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

std::vector<std::string> keysOf(const std::vector<PreferencesJournal::Change>& changes) {
  std::vector<std::string> keys;
  keys.reserve(changes.size());
  for (const auto& change : changes)
    keys.push_back(change.key);
  return keys;
}

/// A defaults file in a folder of its own. A second `PreferencesFile` on the same path reads
/// what a new process would after this one was killed: nothing here writes the file unless a
/// test flushes it.
class PreferencesJournalTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "velnor-journal-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    Sandbox::setDataRoot(root_);
    file_ = root_ / "Library" / "Preferences" / "store.plist";
  }

  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  fs::path journal() const { return PreferencesJournal::pathFor(file_); }

  fs::path root_;
  fs::path file_;
};

TEST_F(PreferencesJournalTest, ChangesNotYetWrittenAreLoadedFromTheJournal) {
  const Data bytes{{0x00, 0x5B, 0xFF}};
  const Dictionary nested{{"list", Array{1, "two", 3.5}}};
  {
    PreferencesFile killed(file_);
    ASSERT_TRUE(killed.set("written", "before"));
    ASSERT_TRUE(killed.flush());
    ASSERT_TRUE(killed.set("data", bytes));
    ASSERT_TRUE(killed.set("text", std::string("a\0b", 3)));
    ASSERT_TRUE(killed.set("nested", nested));
    ASSERT_TRUE(killed.set("written", "after"));
    ASSERT_TRUE(killed.set("removed", 1));
    ASSERT_TRUE(killed.remove("removed"));
    // Gone without writing the file again, as a killed process.
  }
  EXPECT_EQ(plainRead(file_), (Dictionary{{"written", "before"}}));
  EXPECT_EQ(permissions(journal()), 0600u);

  const Dictionary expected{
      {"written", "after"}, {"data", bytes}, {"text", std::string("a\0b", 3)}, {"nested", nested}};
  EXPECT_EQ(PreferencesFile::storedValues(file_), expected);
  PreferencesFile next(file_);
  EXPECT_EQ(next.object("data"), Value{bytes});
  EXPECT_EQ(next.object("text"), Value{std::string("a\0b", 3)});
  EXPECT_EQ(next.object("nested"), Value{nested});
  EXPECT_EQ(next.object("written"), Value{"after"});
  EXPECT_FALSE(next.object("removed"));
  EXPECT_TRUE(next.journalReplayed);

  // Writing folds the journal into the file, which a plain property-list reader then reads whole.
  ASSERT_TRUE(next.flush());
  EXPECT_FALSE(fs::exists(journal()));
  EXPECT_EQ(plainRead(file_), expected);
}

TEST_F(PreferencesJournalTest, ARecordCutShortOrDamagedEndsTheJournalAndLaterChangesFollowTheRest) {
  const Data last{std::vector<std::uint8_t>(100, 0x42)};
  struct Case {
    const char* name;
    /// Bytes cut from the end of the last record, or 0.
    std::uintmax_t cut;
    /// A byte of the last record (from its start) flipped, or -1.
    int flipped;
  };
  // A record: a 17-byte header, the key "last" (4 bytes), the value (100 bytes).
  for (const auto& [name, cut, flipped] :
       {Case{"InTheValue", 1, -1}, Case{"AtTheKey", 100, -1}, Case{"InTheHeader", 110, -1},
        Case{"ItsLength", 0, 12}, Case{"ItsKey", 0, 18}}) {
    SCOPED_TRACE(name);
    fs::remove_all(file_.parent_path());
    std::uintmax_t recordStart = 0;
    {
      PreferencesFile killed(file_);
      ASSERT_TRUE(killed.set("first", "a"));
      recordStart = fs::file_size(journal());
      ASSERT_TRUE(killed.set("last", last));
    }
    ASSERT_EQ(fs::file_size(journal()) - recordStart, 17u + 4u + 100u);
    if (cut > 0)
      fs::resize_file(journal(), fs::file_size(journal()) - cut);
    if (flipped >= 0) {
      std::fstream damage(journal(), std::ios::binary | std::ios::in | std::ios::out);
      damage.seekg(static_cast<std::streamoff>(recordStart) + flipped);
      const auto byte = static_cast<char>(damage.get() ^ 0x01);
      damage.seekp(static_cast<std::streamoff>(recordStart) + flipped);
      damage.put(byte);
    }

    {
      PreferencesFile next(file_);
      EXPECT_EQ(next.object("first"), Value{"a"});
      EXPECT_FALSE(next.object("last"));
      // Taking the journal over cuts the broken record off: what follows is read again.
      ASSERT_TRUE(next.set("later", 2));
    }
    EXPECT_EQ(keysOf(PreferencesJournal::changesIn(journal())),
              (std::vector<std::string>{"first", "later"}));
  }
}

TEST_F(PreferencesJournalTest, DiscardingKeepsOnlyTheChangesAfterTheMark) {
  PreferencesJournal log(file_);
  const Value one{1};
  ASSERT_TRUE(log.append("copied", &one));
  const auto mark = log.mark();
  ASSERT_TRUE(log.append("meanwhile", &one));
  ASSERT_TRUE(log.append("copied", nullptr));

  log.discard(mark);
  const auto kept = PreferencesJournal::changesIn(log.path());
  EXPECT_EQ(keysOf(kept), (std::vector<std::string>{"meanwhile", "copied"}));
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].value, one);
  EXPECT_FALSE(kept[1].value);

  // Later changes follow in the new journal; once all are written it is removed.
  ASSERT_TRUE(log.append("after", &one));
  EXPECT_EQ(keysOf(PreferencesJournal::changesIn(log.path())),
            (std::vector<std::string>{"meanwhile", "copied", "after"}));
  log.discard(log.mark());
  EXPECT_FALSE(fs::exists(log.path()));
  EXPECT_EQ(std::distance(fs::directory_iterator(file_.parent_path()), fs::directory_iterator()),
            0);
}

TEST_F(PreferencesJournalTest, AJournalHeldElsewhereIsReadButNotWritten) {
  PreferencesFile holder(file_);
  ASSERT_TRUE(holder.set("theirs", 1));

  PreferencesFile other(file_);
  EXPECT_EQ(other.object("theirs"), Value{1});
  EXPECT_FALSE(other.set("mine", 2)) << "only one writer appends to a journal";
  EXPECT_EQ(keysOf(PreferencesJournal::changesIn(journal())), std::vector<std::string>{"theirs"});

  // Once the holder has written the file and let the journal go, the other takes it.
  ASSERT_TRUE(holder.flush());
  EXPECT_TRUE(other.set("mine", 3));
}

} // namespace
} // namespace platform
