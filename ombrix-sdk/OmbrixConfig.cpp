/*
 * Derives an environment from a base URL by substring tests and gives the environment and the
 * configuration their JSON forms. It also builds endpoint URLs under the base URL. The
 * configuration works out its environment once, when it is constructed. `fromJSON` ignores any
 * stored "environment" and derives it again from "base_url", so reading back a `toJSON` result can
 * only give the environment its URL implies.
 */
#include "ombrix-sdk/OmbrixConfig.h"

#include "platform/foundation/TextTrimming.h"

#include <boost/json/object.hpp>

namespace ombrix {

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
  // This is reached only for a `kind_` outside the three enumerators.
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

DecodeResult<OmbrixEnvironment> OmbrixEnvironment::fromJSON(const boost::json::value& json) {
  JSONObjectReader reader(json, "OmbrixEnvironment");
  const auto type = reader.text("type");
  // A missing or non-text "type" fails before any type is chosen.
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
  // Every other type text, "production" included, lands here.
  return production();
}

std::string OmbrixConfig::defaultBaseURL() {
  return "https://" + std::string(defaultHost) + "/api/v1";
}

// `environment_` is declared after `baseURL_`, so `baseURL_` already holds the moved text when
// `fromBaseURL` reads it.
OmbrixConfig::OmbrixConfig(std::string appId, std::string appKey, std::string baseURL)
    : appId_(std::move(appId)), appKey_(std::move(appKey)), baseURL_(std::move(baseURL)),
      environment_(OmbrixEnvironment::fromBaseURL(baseURL_)) {}

DecodeResult<OmbrixConfig> OmbrixConfig::fromJSON(const boost::json::value& json) {
  JSONObjectReader reader(json, "OmbrixConfig");
  auto appId = reader.text("app_id");
  auto appKey = reader.text("app_key");
  auto baseURL = reader.text("base_url");
  // The failure is checked once, after all three reads, so one missing key is enough to return no
  // configuration.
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
  std::string url(platform::trimWhitespaceAndNewlines(baseURL_));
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
  // Validity checks only that the texts are present, not whether the URL is well formed.
  return !appId_.empty() && !appKey_.empty() && !baseURL_.empty();
}

std::string OmbrixConfig::description() const {
  return "OmbrixConfig:\n- AppID: " + appId_ + "\n- BaseURL: " + baseURL_ +
         "\n- Environment: " + environment_.rawValue() +
         "\n- Valid: " + (isValid() ? "true" : "false");
}

} // namespace ombrix
