#include "ombrix-sdk/StatisticsEvent.h"

#include "platform/foundation/UUID.h"

#include <boost/json/object.hpp>

namespace ombrix {

std::string_view rawValue(StatisticsEventType type) {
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

boost::json::value StatisticsEvent::toJSON() const {
  boost::json::object object;
  object["id"] = id_;
  if (pushLogID_)
    object["push_log_id"] = *pushLogID_;
  if (dedupKey_)
    object["dedup_key"] = *dedupKey_;
  object["event"] = rawValue(event_);
  object["timestamp"] = timestamp_;
  return object;
}

Expected<StatisticsEvent> StatisticsEvent::fromJSON(const boost::json::value& json) {
  JSONObjectReader reader(json, "StatisticsEvent");
  auto id = reader.text("id");
  auto pushLogID = reader.optionalUInt64("push_log_id");
  auto dedupKey = reader.optionalText("dedup_key");
  const auto eventText = reader.text("event");
  std::optional<StatisticsEventType> event;
  if (!reader.failure()) {
    event = statisticsEventTypeFromRawValue(eventText);
    if (!event)
      reader.fail({"dataCorrupted: cannot initialize StatisticsEventType from invalid value \"" +
                   eventText + "\""});
  }
  const auto timestamp = reader.int64("timestamp");
  if (reader.failure())
    return *reader.failure();
  return StatisticsEvent(std::move(id), pushLogID, std::move(dedupKey), *event, timestamp);
}

} // namespace ombrix
