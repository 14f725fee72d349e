/*
 * Maps the event type to and from its JSON text and builds statistics events. The public
 * constructor gives each new event a fresh UUID by delegating to the private one, which takes an
 * explicit id. One tuple pairs each member with its JSON key, and both toJSON and fromJSON use it,
 * so encoding and decoding always agree on keys. Decoding starts from a blank event (empty id,
 * click, timestamp 0) and lets decodeFields fill it in from the JSON.
 */
#include "ombrix-sdk/StatisticsEvent.h"

#include "ombrix-sdk/JSONField.h"
#include "platform/foundation/UUID.h"

#include <tuple>

namespace ombrix {

std::string_view rawValue(StatisticsEventType type) {
  // With only two enumerators, anything that is not click is written as "open".
  return type == StatisticsEventType::click ? "click" : "open";
}

std::optional<StatisticsEventType> statisticsEventTypeFromRawValue(std::string_view text) {
  if (text == "click")
    return StatisticsEventType::click;
  if (text == "open")
    return StatisticsEventType::open;
  return std::nullopt;
}

StatisticsEvent::StatisticsEvent(std::optional<std::uint64_t> pushLogID,
                                 std::optional<std::string> dedupKey, StatisticsEventType event,
                                 std::int64_t timestamp)
    : StatisticsEvent(platform::UUID().uuidString(), pushLogID, std::move(dedupKey), event,
                      timestamp) {}

StatisticsEvent::StatisticsEvent(std::string id, std::optional<std::uint64_t> pushLogID,
                                 std::optional<std::string> dedupKey, StatisticsEventType event,
                                 std::int64_t timestamp)
    : id_(std::move(id)), pushLogID_(pushLogID), dedupKey_(std::move(dedupKey)), event_(event),
      timestamp_(timestamp) {}

/// Written and read as its text; any other text fails the record.
template <> struct JSONCodec<StatisticsEventType> {
  static void encode(boost::json::object& object, std::string_view key, StatisticsEventType type) {
    object[key] = rawValue(type);
  }
  // Used by decodeFields for the "event" key, so a bad value there fails the whole StatisticsEvent
  // record.
  static StatisticsEventType decode(JSONObjectReader& reader, std::string_view key) {
    const auto text = reader.text(key);
    // The failed read is already recorded on the reader, so this return only has to give some
    // value of the type.
    if (reader.failure())
      return StatisticsEventType::click;
    const auto type = statisticsEventTypeFromRawValue(text);
    // Matching is case-sensitive, so "Click" fails here with a message quoting the text, for
    // example: invalid value "Click".
    if (!type)
      reader.fail({"dataCorrupted: cannot initialize StatisticsEventType from invalid value \"" +
                   text + "\""});
    return type.value_or(StatisticsEventType::click);
  }
};

// The order of entries is the order of the members, and one list serves both directions, so a key
// renamed here changes writing and reading together.
auto StatisticsEvent::jsonFields() {
  return std::tuple{
      JSONField("id", &StatisticsEvent::id_),
      JSONField("push_log_id", &StatisticsEvent::pushLogID_),
      JSONField("dedup_key", &StatisticsEvent::dedupKey_),
      JSONField("event", &StatisticsEvent::event_),
      JSONField("timestamp", &StatisticsEvent::timestamp_),
  };
}

boost::json::value StatisticsEvent::toJSON() const {
  return encodeFields(*this, jsonFields());
}

DecodeResult<StatisticsEvent> StatisticsEvent::fromJSON(const boost::json::value& json) {
  // Decoding keeps the stored id: the record starts from an empty one, not a fresh UUID.
  return decodeFields(
      json, "StatisticsEvent", jsonFields(),
      StatisticsEvent({}, std::nullopt, std::nullopt, StatisticsEventType::click, 0));
}

} // namespace ombrix
