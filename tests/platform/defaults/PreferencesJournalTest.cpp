#include "platform/defaults/PreferencesJournal.h"

#include "platform/bundle/PropertyListSerialization.h"
#include "platform/defaults/PreferencesFile.h"
#include "platform/foundation/Sandbox.h"

#include <boost/crc.hpp>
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

/// A journal of two records, "first" (key 5 bytes, value "a") and "last" (key 4 bytes, value
/// 100 bytes), left by a killed writer; returns where the last record starts.
std::uintmax_t leaveTwoRecords(const fs::path& file) {
  fs::remove_all(file.parent_path());
  PreferencesFile killed(file);
  EXPECT_TRUE(killed.set("first", "a"));
  const auto recordStart = fs::file_size(PreferencesJournal::pathFor(file));
  EXPECT_TRUE(killed.set("last", Data{std::vector<std::uint8_t>(100, 0x42)}));
  return recordStart;
}

void flipByte(const fs::path& file, std::uintmax_t at) {
  std::fstream damage(file, std::ios::binary | std::ios::in | std::ios::out);
  damage.seekg(static_cast<std::streamoff>(at));
  const auto byte = static_cast<char>(damage.get() ^ 0x01);
  damage.seekp(static_cast<std::streamoff>(at));
  damage.put(byte);
}

TEST_F(PreferencesJournalTest,
       ARecordCutShortOrDamagedIsDroppedWithWhatFollowsButNeverWhatCameBefore) {
  // A record: a 17-byte header, the key "last" (4 bytes), the value (100 bytes). Every byte of it
  // is flipped in turn (the checksum, the kind, the lengths, the key and each value byte), and
  // the record is cut short at every part.
  constexpr std::uintmax_t kRecord = 17 + 4 + 100;
  struct Case {
    std::string name;
    std::uintmax_t cut;
    std::optional<std::uintmax_t> flipped;
  };
  std::vector<Case> cases;
  for (std::uintmax_t at = 0; at < kRecord; ++at)
    cases.push_back({"flipped byte " + std::to_string(at), 0, at});
  for (std::uintmax_t cut : {std::uintmax_t{1}, std::uintmax_t{50}, std::uintmax_t{100},
                             std::uintmax_t{110}, kRecord - 1})
    cases.push_back({"cut " + std::to_string(cut), cut, std::nullopt});

  for (const auto& [name, cut, flipped] : cases) {
    SCOPED_TRACE(name);
    const auto recordStart = leaveTwoRecords(file_);
    ASSERT_EQ(fs::file_size(journal()) - recordStart, kRecord);
    if (cut > 0)
      fs::resize_file(journal(), fs::file_size(journal()) - cut);
    if (flipped)
      flipByte(journal(), recordStart + *flipped);

    EXPECT_EQ(keysOf(PreferencesJournal::changesIn(journal())), std::vector<std::string>{"first"});
    {
      PreferencesFile next(file_);
      EXPECT_EQ(next.object("first"), Value{"a"});
      EXPECT_FALSE(next.object("last"));
      // The next writer cuts the broken record off: what it appends is read again.
      ASSERT_TRUE(next.set("later", 2));
    }
    EXPECT_EQ(keysOf(PreferencesJournal::changesIn(journal())),
              (std::vector<std::string>{"first", "later"}));
  }
}

TEST_F(PreferencesJournalTest, ADamagedHeaderCostsThatJournalOnlyAndIsLogged) {
  for (std::uintmax_t at = 0; at < 8; ++at) {
    SCOPED_TRACE("flipped header byte " + std::to_string(at));
    fs::remove_all(file_.parent_path());
    {
      PreferencesFile writer(file_);
      ASSERT_TRUE(writer.set("inTheFile", 1));
      ASSERT_TRUE(writer.flush());
      ASSERT_TRUE(writer.set("inTheJournal", 2));
    }
    flipByte(journal(), at);

    testing::internal::CaptureStderr();
    PreferencesFile next(file_);
    EXPECT_EQ(next.object("inTheFile"), Value{1});
    EXPECT_FALSE(next.object("inTheJournal"));
    ASSERT_TRUE(next.set("later", 3));
    const auto logged = testing::internal::GetCapturedStderr();
    EXPECT_NE(logged.find(journal().string() + ": does not start with a journal header"),
              std::string::npos)
        << logged;
    // The next writer starts the journal afresh.
    EXPECT_EQ(keysOf(PreferencesJournal::changesIn(journal())), std::vector<std::string>{"later"});
    EXPECT_EQ(PreferencesFile::storedValues(file_), (Dictionary{{"inTheFile", 1}, {"later", 3}}));
  }
}

TEST_F(PreferencesJournalTest, AJournalOfTheFirstFormatIsReadAndFoldedBeforeAnAppend) {
  // "VDJRNL01", then one record whose checksum covers its header and key only.
  const std::string key = "old";
  const std::string value = "kept";
  std::string record(17, '\0');
  record[4] = 't';
  for (int i = 0; i < 4; ++i)
    record[5 + i] = static_cast<char>(key.size() >> (8 * i));
  for (int i = 0; i < 8; ++i)
    record[9 + i] = static_cast<char>(value.size() >> (8 * i));
  record += key;
  boost::crc_32_type crc;
  crc.process_bytes(record.data() + 4, 13 + key.size());
  for (int i = 0; i < 4; ++i)
    record[i] = static_cast<char>(crc.checksum() >> (8 * i));
  fs::create_directories(file_.parent_path());
  std::ofstream(journal(), std::ios::binary) << "VDJRNL01" << record << value;

  EXPECT_EQ(PreferencesFile::storedValues(file_), (Dictionary{{"old", "kept"}}));
  PreferencesFile next(file_);
  ASSERT_TRUE(next.set("new", 1));
  EXPECT_EQ(plainRead(file_), (Dictionary{{"old", "kept"}})) << "folded before the append";
  EXPECT_EQ(keysOf(PreferencesJournal::changesIn(journal())), std::vector<std::string>{"new"});
  EXPECT_EQ(PreferencesFile::storedValues(file_), (Dictionary{{"old", "kept"}, {"new", 1}}));
}

TEST_F(PreferencesJournalTest, EveryStoreOfTheFileAppendsToTheOneJournal) {
  PreferencesFile first(file_);
  PreferencesFile second(file_);
  ASSERT_TRUE(first.set("k", 1));
  ASSERT_TRUE(second.set("j", 2));
  ASSERT_TRUE(first.set("k", 3));
  EXPECT_EQ(keysOf(PreferencesJournal::changesIn(journal())),
            (std::vector<std::string>{"k", "j", "k"}));
  EXPECT_EQ(PreferencesFile::storedValues(file_), (Dictionary{{"k", 3}, {"j", 2}}));

  // A fold by either takes in both stores' changes and removes the journal; the other store's
  // next change starts a new one.
  ASSERT_TRUE(second.flush());
  EXPECT_FALSE(fs::exists(journal()));
  EXPECT_EQ(plainRead(file_), (Dictionary{{"k", 3}, {"j", 2}}));
  ASSERT_TRUE(first.set("after", 4));
  EXPECT_EQ(keysOf(PreferencesJournal::changesIn(journal())), std::vector<std::string>{"after"});
}

TEST_F(PreferencesJournalTest, AFoldKeepsWhatCameAfterItsSnapshotOnceForEachKey) {
  for (const bool committed : {true, false}) {
    SCOPED_TRACE(committed ? "committed" : "the file could not be written");
    fs::remove_all(file_.parent_path());
    PreferencesJournal log(file_);
    const Value one{1};
    const Value two{2};
    const Value three{3};
    ASSERT_TRUE(log.lock(true));
    ASSERT_TRUE(log.append("k", &one));
    ASSERT_TRUE(log.append("j", &one));
    auto snapshot = log.snapshot();
    ASSERT_TRUE(snapshot);
    // Appended while the fold writes the file.
    ASSERT_TRUE(log.append("k", &two));
    ASSERT_TRUE(log.append("j", nullptr));
    ASSERT_TRUE(log.append("k", &three));
    EXPECT_TRUE(log.isSnapshotOf(*snapshot));

    EXPECT_EQ(log.keepOnlyAfter(snapshot->end, [&] { return committed; }), committed);
    log.close();
    const auto kept = PreferencesJournal::changesIn(journal());
    if (!committed) {
      EXPECT_EQ(keysOf(kept), (std::vector<std::string>{"k", "j", "k", "j", "k"}));
      continue;
    }
    ASSERT_EQ(keysOf(kept), (std::vector<std::string>{"j", "k"}));
    EXPECT_FALSE(kept[0].value);
    EXPECT_EQ(kept[1].value, three);
    EXPECT_EQ(std::distance(fs::directory_iterator(file_.parent_path()), fs::directory_iterator()),
              1)
        << "no replacement left beside it";
  }
}

TEST_F(PreferencesJournalTest, ManyLargeChangesKeepTheJournalWithinItsBound) {
  // A queue that grows by 2 KiB per change, stored whole each time, as the statistics queue is;
  // nothing but the changes themselves folds (no delayed writer here).
  PreferencesFile store(file_);
  ASSERT_TRUE(store.set("small", 1));
  std::uintmax_t largest = 0;
  Data queue;
  for (int i = 0; i < 300; ++i) {
    queue.bytes.resize(queue.bytes.size() + 2048, static_cast<std::uint8_t>(i));
    ASSERT_TRUE(store.set("queue", queue));
    const auto fileSize = fs::exists(file_) ? fs::file_size(file_) : 0;
    const auto journalSize = fs::exists(journal()) ? fs::file_size(journal()) : 0;
    largest = std::max(largest, journalSize);
    ASSERT_LE(journalSize, PreferencesFile::journalLimit(fileSize)) << "after change " << i;
    if (journalSize > PreferencesFile::journalBound(fileSize)) {
      EXPECT_TRUE(store.foldDue()) << "after change " << i;
    }
  }
  EXPECT_GT(largest, PreferencesFile::journalBound(0)) << "the bound was reached";
  EXPECT_EQ(PreferencesFile::storedValues(file_), (Dictionary{{"small", 1}, {"queue", queue}}));
}

} // namespace
} // namespace platform
