#include "ombrix-sdk/OmbrixConfig.h"

#include <boost/json/object.hpp>

namespace ombrix {
namespace {

bool isWhitespaceOrNewline(char32_t c) {
  switch (c) {
  case 0x0009: // tab
  case 0x000A: // line feed
  case 0x000B: // line tabulation
  case 0x000C: // form feed
  case 0x000D: // carriage return
  case 0x0020: // space
  case 0x0085: // next line
  case 0x00A0: // no-break space
  case 0x1680: // ogham space mark
  case 0x202F: // narrow no-break space
  case 0x205F: // medium mathematical space
  case 0x3000: // ideographic space
  case 0x2028: // line separator
  case 0x2029: // paragraph separator
    return true;
  default:
    return c >= 0x2000 && c <= 0x200A; // en quad .. hair space
  }
}

/// Decodes the UTF-8 sequence of `length` bytes at `bytes`; absent when it is malformed.
std::optional<char32_t> decodeSequence(const unsigned char* bytes, std::size_t length) {
  const unsigned char lead = bytes[0];
  if (length == 1)
    return lead < 0x80 ? std::optional<char32_t>(lead) : std::nullopt;
  char32_t c = lead & (0xFF >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) {
    if ((bytes[i] & 0xC0) != 0x80)
      return std::nullopt;
    c = (c << 6) | (bytes[i] & 0x3F);
  }
  // An overlong form is no character.
  constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < smallest[length])
    return std::nullopt;
  return c;
}

std::size_t sequenceLength(unsigned char lead) {
  if (lead < 0x80)
    return 1;
  if ((lead & 0xE0) == 0xC0)
    return 2;
  if ((lead & 0xF0) == 0xE0)
    return 3;
  if ((lead & 0xF8) == 0xF0)
    return 4;
  return 0;
}

} // namespace

std::string_view trimWhitespaceAndNewlines(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end) {
    const auto length = sequenceLength(bytes[begin]);
    if (length == 0 || end - begin < length)
      break;
    const auto c = decodeSequence(bytes + begin, length);
    if (!c || !isWhitespaceOrNewline(*c))
      break;
    begin += length;
  }
  while (end > begin) {
    // Step back over continuation bytes to the start of the last sequence.
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && (bytes[start] & 0xC0) == 0x80)
      --start;
    const auto length = sequenceLength(bytes[start]);
    if (length != end - start)
      break;
    const auto c = decodeSequence(bytes + start, length);
    if (!c || !isWhitespaceOrNewline(*c))
      break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

OmbrixEnvironment OmbrixEnvironment::fromBaseURL(std::string_view baseURL) {
  if (baseURL.find("localhost") != std::string_view::npos ||
      baseURL.find("127.0.0.1") != std::string_view::npos)
    return development();
  if (baseURL.find(OmbrixConfig::defaultHost) != std::string_view::npos)
    return production();
  return custom(std::string(baseURL));
}

std::string OmbrixEnvironment::rawValue() const {
  switch (kind_) {
  case Kind::production:
    return "production";
  case Kind::development:
    return "development";
  case Kind::custom:
    return "custom(" + customURL_ + ")";
  }
  return "production";
}

boost::json::value OmbrixEnvironment::toJSON() const {
  boost::json::object object;
  switch (kind_) {
  case Kind::production:
    object["type"] = "production";
    break;
  case Kind::development:
    object["type"] = "development";
    break;
  case Kind::custom:
    object["type"] = "custom";
    object["value"] = customURL_;
    break;
  }
  return object;
}

Expected<OmbrixEnvironment> OmbrixEnvironment::fromJSON(const boost::json::value& json) {
  JSONObjectReader reader(json, "OmbrixEnvironment");
  const auto type = reader.text("type");
  if (reader.failure())
    return *reader.failure();
  if (type == "development")
    return development();
  if (type == "custom") {
    auto value = reader.text("value");
    if (reader.failure())
      return *reader.failure();
    return custom(std::move(value));
  }
  return production();
}

std::string OmbrixConfig::defaultBaseURL() {
  return "https://" + std::string(defaultHost) + "/api/v1";
}

OmbrixConfig::OmbrixConfig(std::string appId, std::string appKey, std::string baseURL)
    : appId_(std::move(appId)), appKey_(std::move(appKey)), baseURL_(std::move(baseURL)),
      environment_(OmbrixEnvironment::fromBaseURL(baseURL_)) {}

Expected<OmbrixConfig> OmbrixConfig::fromJSON(const boost::json::value& json) {
  JSONObjectReader reader(json, "OmbrixConfig");
  auto appId = reader.text("app_id");
  auto appKey = reader.text("app_key");
  auto baseURL = reader.text("base_url");
  if (reader.failure())
    return *reader.failure();
  return OmbrixConfig(std::move(appId), std::move(appKey), std::move(baseURL));
}

boost::json::value OmbrixConfig::toJSON() const {
  boost::json::object object;
  object["app_id"] = appId_;
  object["app_key"] = appKey_;
  object["base_url"] = baseURL_;
  object["environment"] = environment_.rawValue();
  return object;
}

std::string OmbrixConfig::apiURL(std::string_view endpoint) const {
  std::string url(trimWhitespaceAndNewlines(baseURL_));
  if (!endpoint.empty() && endpoint.front() == '/')
    endpoint.remove_prefix(1);
  url += '/';
  url += endpoint;
  return url;
}

std::string OmbrixConfig::deviceRegistrationURL() const {
  return apiURL("apps/" + appId_ + "/devices");
}

std::string OmbrixConfig::statisticsReportURL() const {
  return apiURL("apps/" + appId_ + "/push/statistics/report");
}

bool OmbrixConfig::isValid() const {
  return !appId_.empty() && !appKey_.empty() && !baseURL_.empty();
}

std::string OmbrixConfig::description() const {
  return "OmbrixConfig:\n- AppID: " + appId_ + "\n- BaseURL: " + baseURL_ +
         "\n- Environment: " + environment_.rawValue() +
         "\n- Valid: " + (isValid() ? "true" : "false");
}

} // namespace ombrix
