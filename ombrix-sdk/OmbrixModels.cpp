#include "ombrix-sdk/OmbrixModels.h"

#include <boost/json/array.hpp>

namespace ombrix {
namespace {

void setOptional(boost::json::object& object, std::string_view key,
                 const std::optional<std::string>& value) {
  if (value)
    object[key] = *value;
}

} // namespace

boost::json::value DeviceRegistrationRequest::toJSON() const {
  boost::json::object object;
  object["token"] = token;
  object["bundle_id"] = bundleId;
  object["platform"] = platform;
  object["channel"] = channel;
  object["push_environment"] = pushEnvironment;
  object["brand"] = brand;
  object["model"] = model;
  object["system_version"] = systemVersion;
  object["app_version"] = appVersion;
  object["user_agent"] = userAgent;
  return object;
}

Expected<DeviceRegistrationRequest>
DeviceRegistrationRequest::fromJSON(const boost::json::value& json) {
  JSONObjectReader reader(json, "DeviceRegistrationRequest");
  DeviceRegistrationRequest request{
      .token = reader.text("token"),
      .bundleId = reader.text("bundle_id"),
      .platform = reader.text("platform"),
      .channel = reader.text("channel"),
      .pushEnvironment = reader.text("push_environment"),
      .brand = reader.text("brand"),
      .model = reader.text("model"),
      .systemVersion = reader.text("system_version"),
      .appVersion = reader.text("app_version"),
      .userAgent = reader.text("user_agent"),
  };
  return reader.result(std::move(request));
}

boost::json::value DeviceResponseInfo::toJSON() const {
  boost::json::object object;
  object["id"] = id;
  object["app_id"] = appId;
  object["token"] = token;
  object["platform"] = platform;
  object["channel"] = channel;
  setOptional(object, "push_environment", pushEnvironment);
  setOptional(object, "brand", brand);
  setOptional(object, "model", model);
  setOptional(object, "system_version", systemVersion);
  setOptional(object, "app_version", appVersion);
  setOptional(object, "user_agent", userAgent);
  object["status"] = status;
  setOptional(object, "last_seen", lastSeen);
  object["created_at"] = createdAt;
  object["updated_at"] = updatedAt;
  return object;
}

Expected<DeviceResponseInfo> DeviceResponseInfo::fromJSON(const boost::json::value& json) {
  JSONObjectReader reader(json, "DeviceResponseInfo");
  DeviceResponseInfo info{
      .id = reader.int64("id"),
      .appId = reader.int64("app_id"),
      .token = reader.text("token"),
      .platform = reader.text("platform"),
      .channel = reader.text("channel"),
      .pushEnvironment = reader.optionalText("push_environment"),
      .brand = reader.optionalText("brand"),
      .model = reader.optionalText("model"),
      .systemVersion = reader.optionalText("system_version"),
      .appVersion = reader.optionalText("app_version"),
      .userAgent = reader.optionalText("user_agent"),
      .status = reader.int64("status"),
      .lastSeen = reader.optionalText("last_seen"),
      .createdAt = reader.text("created_at"),
      .updatedAt = reader.text("updated_at"),
  };
  return reader.result(std::move(info));
}

boost::json::value ErrorResponse::toJSON() const {
  boost::json::object object;
  object["code"] = code;
  object["message"] = message;
  return object;
}

Expected<ErrorResponse> ErrorResponse::fromJSON(const boost::json::value& json) {
  JSONObjectReader reader(json, "ErrorResponse");
  ErrorResponse response{
      .code = reader.int64("code"),
      .message = reader.text("message"),
  };
  return reader.result(std::move(response));
}

boost::json::value StatisticsEventReport::toJSON() const {
  boost::json::object object;
  if (pushLogId)
    object["push_log_id"] = *pushLogId;
  setOptional(object, "dedup_key", dedupKey);
  object["event"] = event;
  object["timestamp"] = timestamp;
  return object;
}

Expected<StatisticsEventReport> StatisticsEventReport::fromJSON(const boost::json::value& json) {
  JSONObjectReader reader(json, "StatisticsEventReport");
  StatisticsEventReport report{
      .pushLogId = reader.optionalUInt64("push_log_id"),
      .dedupKey = reader.optionalText("dedup_key"),
      .event = reader.text("event"),
      .timestamp = reader.int64("timestamp"),
  };
  return reader.result(std::move(report));
}

boost::json::value StatisticsReportRequest::toJSON() const {
  boost::json::array events;
  events.reserve(statistics.size());
  for (const auto& event : statistics)
    events.push_back(event.toJSON());
  boost::json::object object;
  object["device_token"] = deviceToken;
  object["statistics"] = std::move(events);
  return object;
}

Expected<StatisticsReportRequest>
StatisticsReportRequest::fromJSON(const boost::json::value& json) {
  JSONObjectReader reader(json, "StatisticsReportRequest");
  StatisticsReportRequest request;
  request.deviceToken = reader.text("device_token");
  if (const auto* list = reader.requiredValue("statistics")) {
    const auto* array = list->if_array();
    if (!array) {
      reader.fail({"typeMismatch: key \"statistics\" in StatisticsReportRequest expected an array "
                   "but found " +
                   std::string(describeJSONKind(*list))});
    } else {
      request.statistics.reserve(array->size());
      for (std::size_t index = 0; index < array->size() && !reader.failure(); ++index) {
        auto event = StatisticsEventReport::fromJSON((*array)[index]);
        if (!event)
          reader.fail(
              {"at \"statistics\"[" + std::to_string(index) + "]: " + event.error().description});
        else
          request.statistics.push_back(std::move(event).value());
      }
    }
  }
  return reader.result(std::move(request));
}

} // namespace ombrix
