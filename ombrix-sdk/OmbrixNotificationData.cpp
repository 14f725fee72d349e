/*
 * Parses a remote notification's user-info map into the fields the push client uses, accepting
 * either an "aps" layout or a flat one. The constructor keeps the map and fills each field once
 * from it, and the accessors only read those fields. The helpers in the anonymous namespace accept
 * values of one type and give none otherwise, so a wrongly typed entry reads as missing instead of
 * failing. The parser class wraps the constructor and adds two checks that read the map directly.
 */
#include "ombrix-sdk/OmbrixNotificationData.h"

#include <charconv>
#include <cmath>

namespace ombrix {

using namespace std::string_view_literals;

namespace {

/// The value as a map when it is a dictionary whose keys are all texts.
const platform::Dictionary* asTextKeyedMap(const platform::Value* value) {
  if (!value)
    return nullptr;
  const auto* dictionary = value->asDictionary();
  if (!dictionary)
    return nullptr;
  // A single non-text key rejects the whole map; an empty dictionary passes.
  for (const auto& [key, item] : *dictionary)
    if (!key.isText())
      return nullptr;
  return dictionary;
}

std::optional<std::string> textOf(const platform::Value* value) {
  // No conversion: a number or any other non-text value reads as absent.
  if (value)
    if (const auto* text = value->asText())
      return *text;
  return std::nullopt;
}

/// An integer, or a real without fraction, that fits a signed 64-bit integer.
std::optional<std::int64_t> integerOf(const platform::Value* value) {
  if (!value || !value->isNumber())
    return std::nullopt;
  return value->toInt64();
}

/// The push-log identifier: decimal text by the standard integer parse (digits only, no sign, no
/// blanks, within 64 bits), or a number. A non-negative real is truncated toward zero; a negative,
/// non-finite or too large number gives none rather than a wrapped identifier.
std::optional<std::uint64_t> pushLogIDOf(const platform::Value* value) {
  if (!value)
    return std::nullopt;
  if (const auto* text = value->asText()) {
    std::uint64_t parsed = 0;
    const char* first = text->data();
    const char* last = first + text->size();
    // A leading minus gives none, and a single leading plus is skipped, so "+42" gives 42 while
    // "+" and "++4" give none.
    if (text->empty() || *first == '-')
      return std::nullopt;
    if (*first == '+')
      ++first;
    const auto [end, ec] = std::from_chars(first, last, parsed);
    // Out-of-range digits, trailing characters and an empty digit run all give none: "42 " and
    // "4x" fail, and "18446744073709551616" overflows.
    if (ec != std::errc() || end != last || first == last)
      return std::nullopt;
    return parsed;
  }
  if (!value->isNumber())
    return std::nullopt;
  // Exact unsigned integers come first; the real path below truncates the rest, so 12.9 gives 12
  // and -1.0 gives none.
  if (auto exact = value->toUInt64())
    return exact;
  if (auto real = value->toDouble();
      real && std::isfinite(*real) && *real >= 0 && *real < 18446744073709551616.0)
    return static_cast<std::uint64_t>(*real);
  return std::nullopt;
}

} // namespace

OmbrixNotificationData::OmbrixNotificationData(platform::Dictionary userInfo)
    : rawData_(std::move(userInfo)) {
  const auto& map = rawData_;
  // An "aps" entry that is not a text-keyed map falls to the flat layout below; when "aps" is
  // used, top-level title, content and body are ignored.
  if (const auto* aps = asTextKeyedMap(map.find("aps"sv))) {
    const auto* alert = aps->find("alert"sv);
    if (const auto* alertMap = asTextKeyedMap(alert)) {
      title_ = textOf(alertMap->find("title"sv));
      content_ = textOf(alertMap->find("body"sv));
    } else if (auto alertText = textOf(alert)) {
      content_ = std::move(alertText);
    }
    badge_ = integerOf(aps->find("badge"sv));
    sound_ = textOf(aps->find("sound"sv));
  } else {
    title_ = textOf(map.find("title"sv));
    content_ = textOf(map.find("content"sv));
    // The flat layout prefers "content" and reads "body" only when content is missing or not text.
    if (!content_)
      content_ = textOf(map.find("body"sv));
    badge_ = integerOf(map.find("badge"sv));
    sound_ = textOf(map.find("sound"sv));
  }

  platform::Dictionary payload;
  // The payload keeps push_id, title and every other text-keyed entry, including those parsed
  // above; only "aps" and non-text keys are dropped.
  for (const auto& [key, value] : map) {
    const auto* text = key.asText();
    if (text && *text != "aps")
      payload.set(key, value);
  }
  if (!payload.empty())
    payload_ = std::move(payload);

  // These identifiers are read at the top level in both layouts; a non-text push_id falls back to
  // "id".
  pushId_ = textOf(map.find("push_id"sv));
  if (!pushId_)
    pushId_ = textOf(map.find("id"sv));
  pushLogID_ = pushLogIDOf(map.find("push_log_id"sv));
  dedupKey_ = textOf(map.find("dedup_key"sv));
}

bool OmbrixNotificationData::hasCustomPayload() const {
  return payload_ && !payload_->empty();
}

const platform::Value* OmbrixNotificationData::customValue(std::string_view key) const {
  return payload_ ? payload_->find(key) : nullptr;
}

OmbrixNotificationData OmbrixNotificationParser::parse(const platform::Dictionary& userInfo) {
  return OmbrixNotificationData(userInfo);
}

bool OmbrixNotificationParser::isOmbrixNotification(const platform::Dictionary& userInfo) {
  // Presence is enough: any value under these keys, even a number, counts.
  return userInfo.find("ombrix"sv) || userInfo.find("push_id"sv) || userInfo.find("ob_source"sv);
}

std::optional<platform::Dictionary>
OmbrixNotificationParser::extractAnalyticsData(const platform::Dictionary& userInfo) {
  platform::Dictionary analytics;
  // Non-text values are skipped, and the value of "ob_source" is stored under "source".
  if (auto pushId = textOf(userInfo.find("push_id"sv)))
    analytics.set("push_id", *pushId);
  if (auto campaignId = textOf(userInfo.find("campaign_id"sv)))
    analytics.set("campaign_id", *campaignId);
  if (auto source = textOf(userInfo.find("ob_source"sv)))
    analytics.set("source", *source);
  if (analytics.empty())
    return std::nullopt;
  return analytics;
}

} // namespace ombrix
