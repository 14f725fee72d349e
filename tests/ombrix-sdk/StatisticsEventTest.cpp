/*
 * Checks that a statistics event's type converts to and from text, that every record gets a fresh
 * random id, and that records survive JSON. Encoding leaves out absent optional fields. Decoding
 * requires an id, a known event text and an integer timestamp, and it tolerates nulls and unknown
 * keys.
 */
#include "ombrix-sdk/StatisticsEvent.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <vector>

namespace ombrix {
namespace {

using ::testing::MatchesRegex;

TEST(StatisticsEventTest, TypeTexts) {
  EXPECT_EQ(rawValue(StatisticsEventType::click), "click");
  EXPECT_EQ(rawValue(StatisticsEventType::open), "open");
  EXPECT_EQ(statisticsEventTypeFromRawValue("click"), StatisticsEventType::click);
  EXPECT_EQ(statisticsEventTypeFromRawValue("open"), StatisticsEventType::open);
  // Matching is exact, so a change of case, an empty text, an unknown word or a trailing space all
  // give no type.
  for (const auto* text : {"Click", "OPEN", "", "close", "click "})
    EXPECT_EQ(statisticsEventTypeFromRawValue(text), std::nullopt) << text;
}

TEST(StatisticsEventTest, EachEventGetsItsOwnRandomId) {
  const StatisticsEvent first(42u, "k", StatisticsEventType::click, 1700000000);
  const StatisticsEvent second(42u, "k", StatisticsEventType::click, 1700000000);
  // The other arguments are identical, so the two records differ only by their ids, which are
  // drawn at construction; equality takes the id into account.
  EXPECT_NE(first.id(), second.id());
  EXPECT_NE(first, second);
  // The id is upper-case hexadecimal in 8-4-4-4-12 groups, 36 characters in all.
  EXPECT_THAT(first.id(),
              MatchesRegex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}"));
  EXPECT_EQ(first.pushLogID(), 42u);
  EXPECT_EQ(first.dedupKey(), "k");
  EXPECT_EQ(first.event(), StatisticsEventType::click);
  EXPECT_EQ(first.timestamp(), 1700000000);
}

TEST(StatisticsEventTest, AbsentFieldsAreLeftOutOfTheJSON) {
  const StatisticsEvent event(std::nullopt, std::nullopt, StatisticsEventType::open, 5);
  // Keys come out in the order id, push_log_id, dedup_key, event, timestamp, and both optional
  // keys are dropped when they are empty.
  EXPECT_EQ(*encodeJSON(event), R"({"id":")" + event.id() + R"(","event":"open","timestamp":5})");
  // The largest 64-bit unsigned value must be written digit for digit.
  const StatisticsEvent full(18446744073709551615u, "d", StatisticsEventType::click, 6);
  EXPECT_EQ(*encodeJSON(full), R"({"id":")" + full.id() +
                                   R"(","push_log_id":18446744073709551615,"dedup_key":"d",)"
                                   R"("event":"click","timestamp":6})");
}

TEST(StatisticsEventTest, EncodedEventDecodesToAnEqualRecord) {
  for (const auto& event :
       {StatisticsEvent(1u, "k", StatisticsEventType::click, 10),
        StatisticsEvent(std::nullopt, std::nullopt, StatisticsEventType::open, -3)}) {
    const auto decoded = decodeJSON<StatisticsEvent>(*encodeJSON(event));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, event);
    // The decoded record keeps the encoded id and does not draw a new one.
    EXPECT_EQ(decoded->id(), event.id());
  }
}

// One JSON text and whether decoding it should succeed.
struct DecodeRow {
  const char* json;
  bool decodes;
};

TEST(StatisticsEventTest, DecodingRules) {
  // Null optional fields and an unknown key are accepted. These are refused: a wrongly cased or
  // unknown event, a missing id or timestamp, a value of the wrong JSON type, a negative
  // push_log_id and a top-level array.
  const std::vector<DecodeRow> rows = {
      {R"({"id":"A","event":"click","timestamp":1})", true},
      {R"({"id":"A","event":"open","timestamp":1,"push_log_id":null,"dedup_key":null,"x":[]})",
       true},
      {R"({"id":"A","event":"Click","timestamp":1})", false},
      {R"({"id":"A","event":"tap","timestamp":1})", false},
      {R"({"id":"A","event":1,"timestamp":1})", false},
      {R"({"event":"click","timestamp":1})", false},
      {R"({"id":"A","event":"click"})", false},
      {R"({"id":"A","event":"click","timestamp":"1"})", false},
      {R"({"id":"A","event":"click","timestamp":1,"push_log_id":"1"})", false},
      {R"({"id":"A","event":"click","timestamp":1,"dedup_key":2})", false},
      {R"({"id":"A","event":"click","timestamp":1,"push_log_id":-1})", false},
      {R"([{"id":"A","event":"click","timestamp":1}])", false},
  };
  for (const auto& row : rows)
    EXPECT_EQ(decodeJSON<StatisticsEvent>(row.json).has_value(), row.decodes) << row.json;
  // The id is taken from the JSON as it stands, even when it has no UUID form.
  EXPECT_EQ(decodeJSON<StatisticsEvent>(R"({"id":"A","event":"open","timestamp":1})")->id(), "A");
}

} // namespace
} // namespace ombrix
