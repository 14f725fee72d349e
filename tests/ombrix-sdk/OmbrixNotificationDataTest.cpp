/*
 * Checks how OmbrixNotificationParser turns a push user-info dictionary into notification data. It
 * covers where title, content, badge, sound and identifiers are read from and which value types
 * each accepts. It also covers what goes into the custom payload, and how a notification is
 * recognised and its analytics entries extracted. Table rows pair one input dictionary with every
 * expected field, so each row also proves the other fields stay empty. A value of the wrong type
 * reads as absent rather than failing the parse.
 */
#include "ombrix-sdk/OmbrixNotificationData.h"

#include <gtest/gtest.h>
#include <limits>

namespace ombrix {
namespace {

using platform::Array;
using platform::Dictionary;
using platform::Value;
using namespace std::string_view_literals;

using Text = std::optional<std::string>;

// Expected fields for one user-info dictionary; nullopt means the field must be absent.
struct PayloadRow {
  const char* what;
  Dictionary userInfo;
  Text title;
  Text content;
  std::optional<std::int64_t> badge;
  Text sound;
  Text pushId;
  std::optional<std::uint64_t> pushLogID;
  Text dedupKey;
};

TEST(OmbrixNotificationDataTest, PayloadCases) {
  // Rules shown: when aps is a dictionary with only text keys, display fields come from it alone
  // and top-level title, body, badge and sound are ignored; otherwise they come from the top
  // level. A text alert becomes the content, and an alert map gives title and body. content beats
  // body and push_id falls back to id. badge must be a whole number, so 4.0 counts while 4.5 and
  // "3" do not.
  const PayloadRow rows[] = {
      {"aps with text alert and identifiers",
       {{"aps", Dictionary{{"alert", "Hi"}, {"badge", 3}}},
        {"push_id", "p1"},
        {"push_log_id", "42"},
        {"dedup_key", "k"}},
       std::nullopt,
       "Hi",
       3,
       std::nullopt,
       "p1",
       42u,
       "k"},
      {"aps with alert map wins over top-level title",
       {{"aps",
         Dictionary{{"alert", Dictionary{{"title", "T"}, {"body", "B"}}}, {"sound", "ding"}}},
        {"title", "X"}},
       "T",
       "B",
       std::nullopt,
       "ding",
       std::nullopt,
       std::nullopt,
       std::nullopt},
      {"aps alert that is a number",
       {{"aps", Dictionary{{"alert", 5}}}},
       std::nullopt,
       std::nullopt,
       std::nullopt,
       std::nullopt,
       std::nullopt,
       std::nullopt,
       std::nullopt},
      {"aps alert map with non-text fields",
       {{"aps", Dictionary{{"alert", Dictionary{{"title", 1}, {"body", "B"}}}}}},
       std::nullopt,
       "B",
       std::nullopt,
       std::nullopt,
       std::nullopt,
       std::nullopt,
       std::nullopt},
      {"aps ignores top-level fields",
       {{"aps", Dictionary{}}, {"title", "T"}, {"body", "B"}, {"badge", 2}, {"sound", "s"}},
       std::nullopt,
       std::nullopt,
       std::nullopt,
       std::nullopt,
       std::nullopt,
       std::nullopt,
       std::nullopt},
      {"top level without aps",
       {{"title", "T"}, {"body", "B"}, {"badge", 2}},
       "T",
       "B",
       2,
       std::nullopt,
       std::nullopt,
       std::nullopt,
       std::nullopt},
      {"non-text content falls back to body",
       {{"content", 5}, {"body", "B"}},
       std::nullopt,
       "B",
       std::nullopt,
       std::nullopt,
       std::nullopt,
       std::nullopt,
       std::nullopt},
      {"content wins over body",
       {{"content", "C"}, {"body", "B"}, {"sound", "s"}},
       std::nullopt,
       "C",
       std::nullopt,
       "s",
       std::nullopt,
       std::nullopt,
       std::nullopt},
      {"aps given as text is treated as missing",
       {{"aps", "x"}, {"title", "T"}},
       "T",
       std::nullopt,
       std::nullopt,
       std::nullopt,
       std::nullopt,
       std::nullopt,
       std::nullopt},
      {"aps with a non-text key is no map",
       {{"aps", Dictionary{{1, "x"}, {"alert", "A"}}}, {"body", "B"}},
       std::nullopt,
       "B",
       std::nullopt,
       std::nullopt,
       std::nullopt,
       std::nullopt,
       std::nullopt},
      {"badge given as text",
       {{"aps", Dictionary{{"badge", "3"}}}},
       std::nullopt,
       std::nullopt,
       std::nullopt,
       std::nullopt,
       std::nullopt,
       std::nullopt,
       std::nullopt},
      {"badge given as a whole real",
       {{"badge", 4.0}},
       std::nullopt,
       std::nullopt,
       4,
       std::nullopt,
       std::nullopt,
       std::nullopt,
       std::nullopt},
      {"badge given as a fraction",
       {{"badge", 4.5}},
       std::nullopt,
       std::nullopt,
       std::nullopt,
       std::nullopt,
       std::nullopt,
       std::nullopt,
       std::nullopt},
      {"push id as number falls back to id",
       {{"push_id", 9}, {"id", "x"}},
       std::nullopt,
       std::nullopt,
       std::nullopt,
       std::nullopt,
       "x",
       std::nullopt,
       std::nullopt},
      {"dedup key as number",
       {{"dedup_key", 1}},
       std::nullopt,
       std::nullopt,
       std::nullopt,
       std::nullopt,
       std::nullopt,
       std::nullopt,
       std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const auto data = OmbrixNotificationParser::parse(row.userInfo);
    EXPECT_EQ(data.title(), row.title);
    EXPECT_EQ(data.content(), row.content);
    EXPECT_EQ(data.badge(), row.badge);
    EXPECT_EQ(data.sound(), row.sound);
    EXPECT_EQ(data.pushId(), row.pushId);
    EXPECT_EQ(data.pushLogID(), row.pushLogID);
    EXPECT_EQ(data.dedupKey(), row.dedupKey);
    // rawData returns the input dictionary unchanged, whatever was extracted.
    EXPECT_EQ(data.rawData(), row.userInfo);
  }
}

struct PushLogRow {
  Value value;
  std::optional<std::uint64_t> expected;
};

TEST(OmbrixNotificationDataTest, PushLogIdentifierFromTextOrNumber) {
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  // Text must be plain decimal digits within uint64, with no sign, space, fraction or overflow.
  // Numbers are accepted when non-negative and in range, and reals are truncated, so 3.7 gives 3.
  // Booleans, arrays and null are rejected.
  const PushLogRow rows[] = {
      {Value("42"), 42u},
      {Value("0"), 0u},
      {Value("18446744073709551615"), max},
      {Value("18446744073709551616"), std::nullopt},
      {Value(""), std::nullopt},
      {Value("abc"), std::nullopt},
      {Value("12a"), std::nullopt},
      {Value(" 12"), std::nullopt},
      {Value("-1"), std::nullopt},
      {Value("1.5"), std::nullopt},
      {Value(17), 17u},
      {Value(max), max},
      {Value(3.0), 3u},
      {Value(3.7), 3u},
      {Value(-1), std::nullopt},
      {Value(-2.5), std::nullopt},
      {Value(1e30), std::nullopt},
      {Value(true), std::nullopt},
      {Value(Array{Value(1)}), std::nullopt},
      {Value(), std::nullopt},
  };
  for (const auto& row : rows) {
    const auto data = OmbrixNotificationParser::parse({{"push_log_id", row.value}});
    EXPECT_EQ(data.pushLogID(), row.expected) << platform::describe(row.value);
  }
}

TEST(OmbrixNotificationDataTest, PayloadHoldsTextKeyedEntriesExceptAps) {
  const Dictionary userInfo{{"aps", Dictionary{{"alert", "Hi"}}},
                            {"push_id", "p1"},
                            {"push_log_id", "42"},
                            {"dedup_key", "k"},
                            {7, "not a text key"}};
  const auto data = OmbrixNotificationParser::parse(userInfo);
  ASSERT_TRUE(data.payload());
  // payload copies every text-keyed entry except aps, so the entry keyed by 7 is dropped.
  EXPECT_EQ(*data.payload(),
            (Dictionary{{"push_id", "p1"}, {"push_log_id", "42"}, {"dedup_key", "k"}}));
  EXPECT_TRUE(data.hasCustomPayload());
  ASSERT_NE(data.customValue("push_id"), nullptr);
  EXPECT_EQ(*data.customValue("push_id"), Value("p1"));
  // customValue never exposes aps, even though it is a text key of the input.
  EXPECT_EQ(data.customValue("aps"), nullptr);
  EXPECT_EQ(data.customValue("missing"), nullptr);
}

TEST(OmbrixNotificationDataTest, MapWithOnlyApsHasNoPayload) {
  const auto data = OmbrixNotificationParser::parse({{"aps", Dictionary{{"alert", "Hi"}}}});
  // With nothing left after removing aps, payload is absent rather than an empty dictionary, and
  // hasCustomPayload follows it.
  EXPECT_FALSE(data.payload());
  EXPECT_FALSE(data.hasCustomPayload());
  EXPECT_EQ(data.customValue("aps"), nullptr);
  EXPECT_EQ(data.customValue(""), nullptr);

  const auto empty = OmbrixNotificationParser::parse({});
  EXPECT_FALSE(empty.payload());
  EXPECT_FALSE(empty.title());
  EXPECT_TRUE(empty.rawData().empty());
}

TEST(OmbrixNotificationDataTest, PayloadKeepsNullAndNestedValuesUnchanged) {
  const Dictionary nested{{"a", Array{Value(1), Value("two")}}};
  const auto data = OmbrixNotificationParser::parse({{"extra", nested}, {"nothing", Value()}});
  ASSERT_TRUE(data.payload());
  // Nested values are kept intact, and a null entry is present with a null value, unlike a missing
  // key, which gives nullptr.
  EXPECT_EQ(*data.customValue("extra"), Value(nested));
  ASSERT_NE(data.customValue("nothing"), nullptr);
  EXPECT_TRUE(data.customValue("nothing")->isNull());
}

struct RecognitionRow {
  Dictionary userInfo;
  bool expected;
};

TEST(OmbrixNotificationParserTest, RecognisesOmbrixNotificationsByKey) {
  // Any of the keys ombrix, push_id or ob_source marks the notification, whatever its value, null
  // included; aps with id alone does not.
  const RecognitionRow rows[] = {
      {{{"ombrix", 1}}, true},
      {{{"push_id", "p"}}, true},
      {{{"ob_source", Value()}}, true},
      {{{"aps", Dictionary{}}, {"id", "x"}}, false},
      {{}, false},
  };
  for (const auto& row : rows)
    EXPECT_EQ(OmbrixNotificationParser::isOmbrixNotification(row.userInfo), row.expected)
        << platform::describe(Value(row.userInfo));
}

TEST(OmbrixNotificationParserTest, AnalyticsDataTakesTextEntriesOnly) {
  // Only push_id, campaign_id and ob_source are taken, each only when text, with ob_source renamed
  // to source; no qualifying entry gives nullopt, not an empty dictionary.
  EXPECT_EQ(OmbrixNotificationParser::extractAnalyticsData({{"push_id", 5}, {"campaign_id", "c"}}),
            (Dictionary{{"campaign_id", "c"}}));
  EXPECT_EQ(OmbrixNotificationParser::extractAnalyticsData({}), std::nullopt);
  EXPECT_EQ(OmbrixNotificationParser::extractAnalyticsData(
                {{"push_id", "p"}, {"campaign_id", "c"}, {"ob_source", "s"}, {"x", "y"}}),
            (Dictionary{{"push_id", "p"}, {"campaign_id", "c"}, {"source", "s"}}));
  EXPECT_EQ(OmbrixNotificationParser::extractAnalyticsData({{"ob_source", Value()}}), std::nullopt);
}

} // namespace
} // namespace ombrix
