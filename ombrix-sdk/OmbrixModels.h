#pragma once

#include "ombrix-sdk/JSONField.h"
#include "ombrix-sdk/OmbrixJSON.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

// The records exchanged with the push service as JSON. Encoding writes every required field
// (empty texts included) and an optional field only when present (never null). Decoding requires
// each required key with its JSON type (integers must fit the field's width), takes a missing or
// null optional key as absent, and ignores unknown keys; a failure yields no record.

namespace ombrix {

/// Body of the device registration request (also sent for a device-information update).
struct DeviceRegistrationRequest {
  std::string token;
  std::string bundleId;
  std::string platform;
  std::string channel;
  std::string pushEnvironment;
  std::string brand;
  std::string model;
  std::string systemVersion;
  std::string appVersion;
  std::string userAgent;

  boost::json::value toJSON() const;
  [[nodiscard]] static DecodeResult<DeviceRegistrationRequest>
  fromJSON(const boost::json::value& json);
  friend bool operator==(const DeviceRegistrationRequest&,
                         const DeviceRegistrationRequest&) = default;
};

/// The device record the push service returns after a registration.
struct DeviceResponseInfo {
  std::int64_t id = 0;
  std::int64_t appId = 0;
  std::string token;
  std::string platform;
  std::string channel;
  std::optional<std::string> pushEnvironment;
  std::optional<std::string> brand;
  std::optional<std::string> model;
  std::optional<std::string> systemVersion;
  std::optional<std::string> appVersion;
  std::optional<std::string> userAgent;
  std::int64_t status = 0;
  std::optional<std::string> lastSeen;
  std::string createdAt;
  std::string updatedAt;

  /// The decimal text of `id`.
  std::string deviceId() const { return std::to_string(id); }

  boost::json::value toJSON() const;
  [[nodiscard]] static DecodeResult<DeviceResponseInfo> fromJSON(const boost::json::value& json);
  friend bool operator==(const DeviceResponseInfo&, const DeviceResponseInfo&) = default;
};

/// No payload: written as an empty object, read from any JSON value without looking at it.
struct Empty {
  boost::json::value toJSON() const { return boost::json::object(); }
  [[nodiscard]] static DecodeResult<Empty> fromJSON(const boost::json::value&) { return Empty{}; }
  friend bool operator==(const Empty&, const Empty&) = default;
};

/// The reply type of a request whose reply body is not read.
struct VoidResponse {
  boost::json::value toJSON() const { return boost::json::object(); }
  [[nodiscard]] static DecodeResult<VoidResponse> fromJSON(const boost::json::value&) {
    return VoidResponse{};
  }
  friend bool operator==(const VoidResponse&, const VoidResponse&) = default;
};

/// The envelope {code, message, data} of the push service's replies; `data` missing or null is an
/// absent payload, a present one must decode as `T`.
template <class T> struct APIResponse {
  std::int64_t code = 0;
  std::string message;
  std::optional<T> data;

  /// The members in declaration order with their JSON keys: the order they are written and read in.
  static constexpr auto jsonFields() {
    return std::tuple{
        JSONField("code", &APIResponse::code),
        JSONField("message", &APIResponse::message),
        JSONField("data", &APIResponse::data),
    };
  }

  boost::json::value toJSON() const { return encodeFields(*this, jsonFields()); }
  [[nodiscard]] static DecodeResult<APIResponse> fromJSON(const boost::json::value& json) {
    return decodeFields(json, "APIResponse", jsonFields());
  }

  friend bool operator==(const APIResponse&, const APIResponse&) = default;
};

/// An error body {code, message}.
struct ErrorResponse {
  std::int64_t code = 0;
  std::string message;

  boost::json::value toJSON() const;
  [[nodiscard]] static DecodeResult<ErrorResponse> fromJSON(const boost::json::value& json);
  friend bool operator==(const ErrorResponse&, const ErrorResponse&) = default;
};

/// One click or open event inside a statistics report.
struct StatisticsEventReport {
  std::optional<std::uint64_t> pushLogId;
  std::optional<std::string> dedupKey;
  std::string event;
  std::int64_t timestamp = 0;

  boost::json::value toJSON() const;
  [[nodiscard]] static DecodeResult<StatisticsEventReport> fromJSON(const boost::json::value& json);
  friend bool operator==(const StatisticsEventReport&, const StatisticsEventReport&) = default;
};

/// Body of a statistics report: the device token and the events in the caller's order.
struct StatisticsReportRequest {
  std::string deviceToken;
  std::vector<StatisticsEventReport> statistics;

  boost::json::value toJSON() const;
  [[nodiscard]] static DecodeResult<StatisticsReportRequest>
  fromJSON(const boost::json::value& json);
  friend bool operator==(const StatisticsReportRequest&, const StatisticsReportRequest&) = default;
};

} // namespace ombrix
