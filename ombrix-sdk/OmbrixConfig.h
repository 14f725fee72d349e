#pragma once

#include "ombrix-sdk/OmbrixJSON.h"

#include <boost/json/value.hpp>
#include <string>
#include <string_view>

namespace ombrix {

/// The push service environment a base URL points at.
class OmbrixEnvironment {
public:
  enum class Kind { production, development, custom };

  static OmbrixEnvironment production() { return {Kind::production, {}}; }
  static OmbrixEnvironment development() { return {Kind::development, {}}; }
  /// A service at `baseURL` that is neither the default service nor a local one.
  static OmbrixEnvironment custom(std::string baseURL) {
    return {Kind::custom, std::move(baseURL)};
  }

  /// The environment a base URL implies: "localhost" or "127.0.0.1" anywhere gives development,
  /// else the default service host anywhere gives production, else custom with the whole text.
  static OmbrixEnvironment fromBaseURL(std::string_view baseURL);

  Kind kind() const { return kind_; }
  /// The base URL of a custom environment; empty for the others.
  const std::string& customURL() const { return customURL_; }

  /// "production", "development" or "custom(" + URL + ")".
  std::string rawValue() const;
  std::string description() const { return rawValue(); }

  /// {"type": "production" | "development"} or {"type": "custom", "value": URL}.
  boost::json::value toJSON() const;
  /// Requires a text "type"; "custom" also a text "value"; any other type text gives production.
  [[nodiscard]] static DecodeResult<OmbrixEnvironment> fromJSON(const boost::json::value& json);

  friend bool operator==(const OmbrixEnvironment&, const OmbrixEnvironment&) = default;

private:
  OmbrixEnvironment(Kind kind, std::string customURL)
      : kind_(kind), customURL_(std::move(customURL)) {}

  Kind kind_;
  std::string customURL_;
};

/// The push client's connection settings: which application talks to which push service. Fixed
/// at creation; holders share one configuration (`std::shared_ptr<const OmbrixConfig>`).
class OmbrixConfig {
public:
  /// The push service's default host: the production test of the environment and the default
  /// base URL both use this one constant.
  static constexpr std::string_view defaultHost = "push.ombrix.io";
  /// "https://" + `defaultHost` + "/api/v1".
  static std::string defaultBaseURL();

  /// `baseURL` is kept exactly as given (not trimmed, not validated).
  OmbrixConfig(std::string appId, std::string appKey, std::string baseURL);

  /// Reads "app_id", "app_key" and "base_url" (each a required text); "environment" is not read:
  /// the environment is derived from the base URL again.
  [[nodiscard]] static DecodeResult<OmbrixConfig> fromJSON(const boost::json::value& json);
  /// {"app_id", "app_key", "base_url", "environment": rawValue}.
  boost::json::value toJSON() const;

  const std::string& appId() const { return appId_; }
  /// The application's credential; never part of `description()` or any log line.
  const std::string& appKey() const { return appKey_; }
  const std::string& baseURL() const { return baseURL_; }
  const OmbrixEnvironment& environment() const { return environment_; }

  /// The trimmed base URL, "/", and the endpoint without one leading "/".
  std::string apiURL(std::string_view endpoint) const;
  /// "apps/" + appId + "/devices" under the base URL.
  std::string deviceRegistrationURL() const;
  /// "apps/" + appId + "/push/statistics/report" under the base URL.
  std::string statisticsReportURL() const;
  /// True when app id, app key and base URL are all non-empty.
  bool isValid() const;
  /// Five lines: the app id, base URL, environment and validity; never the app key.
  std::string description() const;

  friend bool operator==(const OmbrixConfig&, const OmbrixConfig&) = default;

private:
  std::string appId_;
  std::string appKey_;
  std::string baseURL_;
  OmbrixEnvironment environment_;
};

} // namespace ombrix
