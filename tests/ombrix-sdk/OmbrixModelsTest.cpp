/*
 * Checks the JSON mapping of the SDK's wire models through encodeJSON and decodeJSON. It covers
 * the exact key names and order of the registration and statistics bodies, which optional keys are
 * written or accepted, and how strictly integer widths and value types are enforced. It also
 * covers how the response envelope treats its data member. Two helpers build the inputs:
 * sampleRequest gives a fixed registration with one empty text, and deviceRecord gives a
 * service-style device record that each case edits. Failing decodes are checked through the
 * description of the returned error, which names the offending key or says the text is not valid
 * JSON.
 */
#include "ombrix-sdk/OmbrixModels.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <vector>

namespace ombrix {
namespace {

using ::testing::HasSubstr;

// Fixed registration used both as encoder input and as the expected round-trip result; model is
// left empty so the encoded body shows that empty texts are still written.
DeviceRegistrationRequest sampleRequest() {
  return DeviceRegistrationRequest{
      .token = "ab12",
      .bundleId = "com.example.app",
      .platform = "ios",
      .channel = "apns",
      .pushEnvironment = "development",
      .brand = "Apple",
      .model = "",
      .systemVersion = "17.5",
      .appVersion = "1.0 (1)",
      .userAgent = "App/1.0 (1) (iOS 17.5; iPhone)",
  };
}

/// A device record as the service sends it, with `changes` applied (a null value removes a key).
std::string deviceRecord(const boost::json::object& changes = {}) {
  // The baseline holds every key the decoder requires plus brand, while model and last_seen are
  // left out, so the unedited record exercises absent optional fields.
  boost::json::object record{{"id", 42},
                             {"app_id", 7},
                             {"token", "ab12"},
                             {"platform", "ios"},
                             {"channel", "apns"},
                             {"brand", "Apple"},
                             {"status", 1},
                             {"created_at", "2024-01-01T00:00:00Z"},
                             {"updated_at", "2024-01-02T00:00:00Z"}};
  // A change whose value is the text "<remove>" deletes the key; any other value, null included,
  // is stored under the key, so a null change yields an explicit JSON null.
  for (const auto& [key, value] : changes) {
    if (value.is_string() && value.as_string() == "<remove>")
      record.erase(key);
    else
      record[key] = value;
  }
  return boost::json::serialize(record);
}

// The expected text fixes both the key names and their order; an empty model is emitted as
// "model":"" rather than dropped, and decoding the text gives back an equal request.
TEST(OmbrixModelsTest, RegistrationBodyHoldsAllTenKeysEmptyTextsIncluded) {
  const auto text = *encodeJSON(sampleRequest());
  EXPECT_EQ(text, R"js({"token":"ab12","bundle_id":"com.example.app","platform":"ios",)js"
                  R"js("channel":"apns","push_environment":"development","brand":"Apple",)js"
                  R"js("model":"","system_version":"17.5","app_version":"1.0 (1)",)js"
                  R"js("user_agent":"App/1.0 (1) (iOS 17.5; iPhone)"})js");
  EXPECT_EQ(*decodeJSON<DeviceRegistrationRequest>(text), sampleRequest());
}

TEST(OmbrixModelsTest, TextsThatAreNotUTF8CannotBeEncoded) {
  auto request = sampleRequest();
  // 0xC3 opens a two-byte UTF-8 sequence but nothing follows it, so the token is not valid UTF-8
  // and encodeJSON returns a falsy result instead of text.
  request.token = "ab\xC3";
  EXPECT_FALSE(encodeJSON(request));
}

TEST(OmbrixModelsTest, EventReportWritesOptionalKeysOnlyWhenPresent) {
  // With both optionals empty, push_log_id and dedup_key are omitted entirely rather than written
  // as null.
  EXPECT_EQ(*encodeJSON(StatisticsEventReport{std::nullopt, std::nullopt, "click", 1700000000}),
            R"({"event":"click","timestamp":1700000000})");
  // The largest uint64 value (2^64 - 1) must come out as an exact integer, and a negative
  // timestamp is written as is, so push_log_id is unsigned 64-bit while timestamp is signed.
  EXPECT_EQ(
      *encodeJSON(StatisticsEventReport{18446744073709551615u, "k", "open", -1}),
      R"({"push_log_id":18446744073709551615,"dedup_key":"k","event":"open","timestamp":-1})");
}

TEST(OmbrixModelsTest, ReportBodyListsEventsInOrderAndAnEmptyListAsAnArray) {
  // An empty event list still produces the statistics key, as [] rather than null or nothing.
  EXPECT_EQ(*encodeJSON(StatisticsReportRequest{"tok", {}}),
            R"({"device_token":"tok","statistics":[]})");
  const StatisticsReportRequest report{
      "tok", {{1u, std::nullopt, "click", 10}, {std::nullopt, "d", "open", 11}}};
  const auto text = *encodeJSON(report);
  EXPECT_EQ(text, R"({"device_token":"tok","statistics":[{"push_log_id":1,"event":"click",)"
                  R"("timestamp":10},{"dedup_key":"d","event":"open","timestamp":11}]})");
  EXPECT_EQ(*decodeJSON<StatisticsReportRequest>(text), report);
}

TEST(OmbrixModelsTest, ReportDecodingChecksEveryEvent) {
  // statistics given as an object, or missing altogether, both fail the whole report.
  EXPECT_FALSE(decodeJSON<StatisticsReportRequest>(R"({"device_token":"t","statistics":{}})"));
  EXPECT_FALSE(decodeJSON<StatisticsReportRequest>(R"({"device_token":"t"})"));
  // Only the second event lacks timestamp, yet the whole report fails and the description names
  // that key, so each element is checked rather than only the first.
  const auto bad = decodeJSON<StatisticsReportRequest>(
      R"({"device_token":"t","statistics":[{"event":"click","timestamp":1},{"event":"open"}]})");
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().description, HasSubstr("timestamp"));
}

TEST(OmbrixModelsTest, DeviceRecordDecodesWithOptionalFieldsAbsent) {
  const auto record = decodeJSON<DeviceResponseInfo>(deviceRecord());
  ASSERT_TRUE(record) << record.error().description;
  EXPECT_EQ(record->id, 42);
  EXPECT_EQ(record->appId, 7);
  EXPECT_EQ(record->token, "ab12");
  EXPECT_EQ(record->brand, "Apple");
  EXPECT_EQ(record->model, std::nullopt);
  EXPECT_EQ(record->lastSeen, std::nullopt);
  EXPECT_EQ(record->createdAt, "2024-01-01T00:00:00Z");
  // Re-encoding and decoding the record gives an equal value, so absent optionals stay absent
  // through a round trip.
  EXPECT_EQ(*decodeJSON<DeviceResponseInfo>(*encodeJSON(*record)), *record);
}

// One strictness case: a label printed on failure, the edits handed to deviceRecord, and whether
// decoding must succeed.
struct RecordRow {
  const char* what;
  boost::json::object changes;
  bool decodes;
};

TEST(OmbrixModelsTest, DeviceRecordStrictness) {
  // Rules shown: a null optional text reads as absent, and a wrong JSON type fails. The required
  // id and created_at may be neither missing nor null. id must be a JSON integer within int64, so
  // 42.0 and 2^63 fail while negatives pass. Unknown keys are ignored, and last_seen accepts text
  // only.
  const std::vector<RecordRow> rows = {
      {"brand null is absent", {{"brand", nullptr}}, true},
      {"brand a number", {{"brand", 5}}, false},
      {"without created_at", {{"created_at", "<remove>"}}, false},
      {"without id", {{"id", "<remove>"}}, false},
      {"id null", {{"id", nullptr}}, false},
      {"id as text", {{"id", "42"}}, false},
      {"id as a real", {{"id", 42.0}}, false},
      {"id at the int64 limit", {{"id", INT64_MAX}}, true},
      {"id past the int64 limit", {{"id", std::uint64_t{9223372036854775808u}}}, false},
      {"negative id", {{"id", -7}}, true},
      {"status a boolean", {{"status", true}}, false},
      {"extra keys",
       {{"tags", boost::json::array{1, "x", nullptr}}, {"meta", boost::json::object{}}},
       true},
      {"last_seen present", {{"last_seen", "yesterday"}}, true},
      {"last_seen an object", {{"last_seen", boost::json::object{}}}, false},
  };
  for (const auto& row : rows) {
    const auto decoded = decodeJSON<DeviceResponseInfo>(deviceRecord(row.changes));
    EXPECT_EQ(decoded.has_value(), row.decodes) << row.what;
  }
  // Besides decoding, a null brand must land as nullopt, not as an empty text.
  const auto nullBrand = decodeJSON<DeviceResponseInfo>(deviceRecord({{"brand", nullptr}}));
  EXPECT_EQ(nullBrand->brand, std::nullopt);
}

TEST(OmbrixModelsTest, DeviceIdIsTheDecimalTextOfTheId) {
  DeviceResponseInfo record;
  record.id = 42;
  // deviceId renders the signed id in decimal, keeping the minus sign: 42 gives "42", -7 gives
  // "-7".
  EXPECT_EQ(record.deviceId(), "42");
  record.id = -7;
  EXPECT_EQ(record.deviceId(), "-7");
}

TEST(OmbrixModelsTest, EnvelopeWithDevicePayload) {
  using Envelope = APIResponse<DeviceResponseInfo>;
  // A code such as 500 does not make the decoder fail; the envelope only records it, and the
  // payload is still read.
  const auto full =
      decodeJSON<Envelope>(R"({"code":500,"message":"ok","data":)" + deviceRecord() + "}");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->code, 500);
  EXPECT_EQ(full->message, "ok");
  ASSERT_TRUE(full->data);
  EXPECT_EQ(full->data->id, 42);

  // data missing and data null both decode to an envelope with no payload.
  const auto missing = decodeJSON<Envelope>(R"({"code":0,"message":"m"})");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->data);
  const auto null = decodeJSON<Envelope>(R"({"code":0,"message":"m","data":null})");
  ASSERT_TRUE(null);
  EXPECT_FALSE(null->data);

  // A payload that is present but invalid fails the whole envelope, and the error names the
  // payload's missing key created_at.
  const auto badPayload = decodeJSON<Envelope>(R"({"code":0,"message":"m","data":)" +
                                               deviceRecord({{"created_at", "<remove>"}}) + "}");
  ASSERT_FALSE(badPayload);
  EXPECT_THAT(badPayload.error().description, HasSubstr("created_at"));

  // code must be a number, message is required, and data, when present and not null, must be an
  // object.
  EXPECT_FALSE(decodeJSON<Envelope>(R"({"code":"200","message":"m"})"));
  EXPECT_FALSE(decodeJSON<Envelope>(R"({"code":200})"));
  EXPECT_FALSE(decodeJSON<Envelope>(R"({"code":0,"message":"m","data":[]})"));
  // A bare device record is no envelope.
  EXPECT_FALSE(decodeJSON<Envelope>(deviceRecord()));
}

TEST(OmbrixModelsTest, EnvelopeWithEmptyPayloadIgnoresWhatDataHolds) {
  // With Empty as the payload type, any JSON value under data is accepted, since Empty reads any
  // value.
  for (const auto* data : {"[1,2]", "\"x\"", "null", "{}", "7", "false"}) {
    const auto decoded = decodeJSON<APIResponse<Empty>>(
        std::string(R"({"code":422,"message":"bad","data":)") + data + "}");
    ASSERT_TRUE(decoded) << data;
    EXPECT_EQ(decoded->message, "bad");
  }
  // Empty{} is written as {} under data, while nullopt leaves the data key out.
  EXPECT_EQ(*encodeJSON(APIResponse<Empty>{1, "m", Empty{}}),
            R"({"code":1,"message":"m","data":{}})");
  EXPECT_EQ(*encodeJSON(APIResponse<Empty>{1, "m", std::nullopt}), R"({"code":1,"message":"m"})");
}

TEST(OmbrixModelsTest, FieldlessRecordsReadAnyValue) {
  for (const auto* json : {"{}", "[]", "\"s\"", "1", "true", "null"}) {
    EXPECT_TRUE(decodeJSON<Empty>(json)) << json;
    EXPECT_TRUE(decodeJSON<VoidResponse>(json)) << json;
  }
  EXPECT_EQ(*encodeJSON(VoidResponse{}), "{}");
  EXPECT_EQ(*encodeJSON(Empty{}), "{}");
  // Accepting any value still requires the text to be valid JSON.
  EXPECT_FALSE(decodeJSON<Empty>("not json"));
}

TEST(OmbrixModelsTest, ErrorBody) {
  // The unknown key x is ignored on decode and not written back; message is required and code must
  // be an integer, so 1.5 fails.
  const auto decoded = decodeJSON<ErrorResponse>(R"({"code":422,"message":"m","x":1})");
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, (ErrorResponse{422, "m"}));
  EXPECT_EQ(*encodeJSON(*decoded), R"({"code":422,"message":"m"})");
  EXPECT_FALSE(decodeJSON<ErrorResponse>(R"({"code":422})"));
  EXPECT_FALSE(decodeJSON<ErrorResponse>(R"({"code":1.5,"message":"m"})"));
}

// One event-decoding case: the raw JSON and whether it must decode.
struct EventRow {
  const char* json;
  bool decodes;
};

TEST(OmbrixModelsTest, EventReportDecodingWidths) {
  // push_log_id accepts the full uint64 range but not 2^64, negatives or text; null for either
  // optional reads as absent; event is any text; timestamp spans int64 down to its minimum, but
  // not 2^63, and is required.
  const std::vector<EventRow> rows = {
      {R"({"push_log_id":18446744073709551615,"event":"click","timestamp":1})", true},
      {R"({"push_log_id":18446744073709551616,"event":"click","timestamp":1})", false},
      {R"({"push_log_id":-1,"event":"click","timestamp":1})", false},
      {R"({"push_log_id":"1","event":"click","timestamp":1})", false},
      {R"({"push_log_id":null,"dedup_key":null,"event":"click","timestamp":1})", true},
      {R"({"event":"anything","timestamp":-9223372036854775808})", true},
      {R"({"event":"click","timestamp":9223372036854775808})", false},
      {R"({"event":"click"})", false},
  };
  for (const auto& row : rows)
    EXPECT_EQ(decodeJSON<StatisticsEventReport>(row.json).has_value(), row.decodes) << row.json;
}

TEST(OmbrixModelsTest, MalformedJSONFailsWithADescription) {
  // Empty input, an unclosed object, a trailing comma, a raw 0xFF byte inside a string, trailing
  // content after a value and a comment are all rejected by the parser with the same description.
  for (const auto* json : {"", "{", R"({"code":1,"message":"m",})",
                           "{\"code\":1,\"message\":\"\xFF\"}", "[1] 2", "// comment\n{}"}) {
    const auto decoded = decodeJSON<ErrorResponse>(json);
    ASSERT_FALSE(decoded) << json;
    EXPECT_THAT(decoded.error().description, HasSubstr("not valid JSON"));
  }
}

} // namespace
} // namespace ombrix
