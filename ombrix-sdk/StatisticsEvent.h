#pragma once

#include "ombrix-sdk/OmbrixJSON.h"

#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ombrix {

/// The two kinds of statistics event; in JSON their texts "click" and "open".
enum class StatisticsEventType { click, open };

/// "click" or "open".
std::string_view rawValue(StatisticsEventType type);
/// The type whose text is exactly `text` (case-sensitive), or absent.
[[nodiscard]] std::optional<StatisticsEventType>
statisticsEventTypeFromRawValue(std::string_view text);

/// One click or open of a push notification as the client queues it. `id` is a random UUID made at
/// creation; it identifies the event inside this client only and is never sent to the service.
class StatisticsEvent {
public:
  StatisticsEvent(std::optional<std::uint64_t> pushLogID, std::optional<std::string> dedupKey,
                  StatisticsEventType event, std::int64_t timestamp);

  const std::string& id() const { return id_; }
  const std::optional<std::uint64_t>& pushLogID() const { return pushLogID_; }
  const std::optional<std::string>& dedupKey() const { return dedupKey_; }
  StatisticsEventType event() const { return event_; }
  /// Whole seconds since 1970-01-01 00:00:00 UTC.
  std::int64_t timestamp() const { return timestamp_; }

  /// {"id", "push_log_id"?, "dedup_key"?, "event", "timestamp"}; absent optionals are left out.
  boost::json::value toJSON() const;
  /// Keeps the stored id; "push_log_id" and "dedup_key" may be missing or null.
  [[nodiscard]] static DecodeResult<StatisticsEvent> fromJSON(const boost::json::value& json);

  friend bool operator==(const StatisticsEvent&, const StatisticsEvent&) = default;

private:
  /// The members in declaration order with their JSON keys.
  static auto jsonFields();

  StatisticsEvent(std::string id, std::optional<std::uint64_t> pushLogID,
                  std::optional<std::string> dedupKey, StatisticsEventType event,
                  std::int64_t timestamp);

  std::string id_;
  std::optional<std::uint64_t> pushLogID_;
  std::optional<std::string> dedupKey_;
  StatisticsEventType event_;
  std::int64_t timestamp_;
};

} // namespace ombrix
