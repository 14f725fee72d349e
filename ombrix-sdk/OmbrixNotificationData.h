#pragma once

#include "platform/foundation/Value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ombrix {

/// One remote notification's user-info map, parsed. Built only from the map; never fails.
class OmbrixNotificationData {
public:
  explicit OmbrixNotificationData(platform::Dictionary userInfo);

  const std::optional<std::string>& pushId() const { return pushId_; }
  const std::optional<std::uint64_t>& pushLogID() const { return pushLogID_; }
  const std::optional<std::string>& dedupKey() const { return dedupKey_; }
  const std::optional<std::string>& title() const { return title_; }
  const std::optional<std::string>& content() const { return content_; }
  /// Every text-keyed entry of the map except "aps"; absent rather than empty.
  const std::optional<platform::Dictionary>& payload() const { return payload_; }
  const std::optional<std::int64_t>& badge() const { return badge_; }
  const std::optional<std::string>& sound() const { return sound_; }
  /// The whole user-info map, unchanged.
  const platform::Dictionary& rawData() const { return rawData_; }

  /// True when the payload holds at least one entry.
  bool hasCustomPayload() const;
  /// The payload's value under `key`, or nullptr.
  const platform::Value* customValue(std::string_view key) const;

private:
  std::optional<std::string> pushId_;
  std::optional<std::uint64_t> pushLogID_;
  std::optional<std::string> dedupKey_;
  std::optional<std::string> title_;
  std::optional<std::string> content_;
  std::optional<platform::Dictionary> payload_;
  std::optional<std::int64_t> badge_;
  std::optional<std::string> sound_;
  platform::Dictionary rawData_;
};

/// Stateless helpers over notification user-info maps.
class OmbrixNotificationParser {
public:
  OmbrixNotificationParser() = delete;

  static OmbrixNotificationData parse(const platform::Dictionary& userInfo);
  /// True when the map has an entry (of any value) under "ombrix", "push_id" or "ob_source".
  static bool isOmbrixNotification(const platform::Dictionary& userInfo);
  /// "push_id", "campaign_id" and "source" (from "ob_source") where those entries are texts;
  /// absent when none is.
  [[nodiscard]] static std::optional<platform::Dictionary>
  extractAnalyticsData(const platform::Dictionary& userInfo);
};

} // namespace ombrix
