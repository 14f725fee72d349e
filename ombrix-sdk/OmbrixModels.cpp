/*
 * Converts five of the push service's wire records to and from JSON: the device registration
 * request, the device response, the error response, a statistics event and the statistics report.
 * Each record has one constant tuple that pairs a JSON key with a member pointer. Its toJSON and
 * fromJSON both hand that same tuple to encodeFields and decodeFields, so adding, removing or
 * renaming a key in a tuple changes encoding and decoding together. The tables sit in an unnamed
 * namespace and are visible only in this file.
 */
#include "ombrix-sdk/OmbrixModels.h"

#include <tuple>

namespace ombrix {
namespace {

// Each record's members in declaration order: the order they are written and read in.

constexpr auto kDeviceRegistrationRequestFields = std::tuple{
    JSONField("token", &DeviceRegistrationRequest::token),
    JSONField("bundle_id", &DeviceRegistrationRequest::bundleId),
    JSONField("platform", &DeviceRegistrationRequest::platform),
    JSONField("channel", &DeviceRegistrationRequest::channel),
    JSONField("push_environment", &DeviceRegistrationRequest::pushEnvironment),
    JSONField("brand", &DeviceRegistrationRequest::brand),
    JSONField("model", &DeviceRegistrationRequest::model),
    JSONField("system_version", &DeviceRegistrationRequest::systemVersion),
    JSONField("app_version", &DeviceRegistrationRequest::appVersion),
    JSONField("user_agent", &DeviceRegistrationRequest::userAgent),
};

// Repeats the registration request's keys except bundle_id, and adds the service-assigned id,
// app_id, status and the last_seen, created_at and updated_at fields.
constexpr auto kDeviceResponseInfoFields = std::tuple{
    JSONField("id", &DeviceResponseInfo::id),
    JSONField("app_id", &DeviceResponseInfo::appId),
    JSONField("token", &DeviceResponseInfo::token),
    JSONField("platform", &DeviceResponseInfo::platform),
    JSONField("channel", &DeviceResponseInfo::channel),
    JSONField("push_environment", &DeviceResponseInfo::pushEnvironment),
    JSONField("brand", &DeviceResponseInfo::brand),
    JSONField("model", &DeviceResponseInfo::model),
    JSONField("system_version", &DeviceResponseInfo::systemVersion),
    JSONField("app_version", &DeviceResponseInfo::appVersion),
    JSONField("user_agent", &DeviceResponseInfo::userAgent),
    JSONField("status", &DeviceResponseInfo::status),
    JSONField("last_seen", &DeviceResponseInfo::lastSeen),
    JSONField("created_at", &DeviceResponseInfo::createdAt),
    JSONField("updated_at", &DeviceResponseInfo::updatedAt),
};

// Only two keys, code and message; anything else in an error body is not mapped to a member here.
constexpr auto kErrorResponseFields = std::tuple{
    JSONField("code", &ErrorResponse::code),
    JSONField("message", &ErrorResponse::message),
};

constexpr auto kStatisticsEventReportFields = std::tuple{
    JSONField("push_log_id", &StatisticsEventReport::pushLogId),
    JSONField("dedup_key", &StatisticsEventReport::dedupKey),
    JSONField("event", &StatisticsEventReport::event),
    JSONField("timestamp", &StatisticsEventReport::timestamp),
};

// The report's two top-level keys; the device_token key differs from the plain token key that the
// device records use.
constexpr auto kStatisticsReportRequestFields = std::tuple{
    JSONField("device_token", &StatisticsReportRequest::deviceToken),
    JSONField("statistics", &StatisticsReportRequest::statistics),
};

} // namespace

// The record's members are read in the order of its table.
boost::json::value DeviceRegistrationRequest::toJSON() const {
  return encodeFields(*this, kDeviceRegistrationRequestFields);
}

// The string literal names the record type being decoded; each fromJSON passes its own type's
// name.
DecodeResult<DeviceRegistrationRequest>
DeviceRegistrationRequest::fromJSON(const boost::json::value& json) {
  return decodeFields(json, "DeviceRegistrationRequest", kDeviceRegistrationRequestFields);
}

boost::json::value DeviceResponseInfo::toJSON() const {
  return encodeFields(*this, kDeviceResponseInfoFields);
}

DecodeResult<DeviceResponseInfo> DeviceResponseInfo::fromJSON(const boost::json::value& json) {
  return decodeFields(json, "DeviceResponseInfo", kDeviceResponseInfoFields);
}

boost::json::value ErrorResponse::toJSON() const {
  return encodeFields(*this, kErrorResponseFields);
}

DecodeResult<ErrorResponse> ErrorResponse::fromJSON(const boost::json::value& json) {
  return decodeFields(json, "ErrorResponse", kErrorResponseFields);
}

boost::json::value StatisticsEventReport::toJSON() const {
  return encodeFields(*this, kStatisticsEventReportFields);
}

DecodeResult<StatisticsEventReport>
StatisticsEventReport::fromJSON(const boost::json::value& json) {
  return decodeFields(json, "StatisticsEventReport", kStatisticsEventReportFields);
}

boost::json::value StatisticsReportRequest::toJSON() const {
  return encodeFields(*this, kStatisticsReportRequestFields);
}

// Decodes with the same two-key table that toJSON above writes, so both directions use the same
// keys.
DecodeResult<StatisticsReportRequest>
StatisticsReportRequest::fromJSON(const boost::json::value& json) {
  return decodeFields(json, "StatisticsReportRequest", kStatisticsReportRequestFields);
}

} // namespace ombrix
