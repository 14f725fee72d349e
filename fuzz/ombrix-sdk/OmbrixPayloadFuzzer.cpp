// Arbitrary bytes -> JSON -> the notification payload parser and every wire-record decoder.
// Whatever decodes must encode again and decode to an equal record.

#include "ombrix-sdk/OmbrixConfig.h"
#include "ombrix-sdk/OmbrixDevice.h"
#include "ombrix-sdk/OmbrixModels.h"
#include "ombrix-sdk/OmbrixNotificationData.h"
#include "ombrix-sdk/StatisticsEvent.h"
#include "platform/foundation/ValueJSON.h"

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

using namespace ombrix;

/// Aborts (a crash libFuzzer reports) when an invariant does not hold.
void require(bool condition) {
  if (!condition)
    __builtin_trap();
}

template <class Record> bool sameRecord(const Record& a, const Record& b) {
  return a == b;
}

/// Boost.JSON 1.81 reads some long decimals one unit in the last place off, so a scale can come
/// back a hair apart from what was written; that is the library's rounding, not the record's.
template <> bool sameRecord(const ScreenInfo& a, const ScreenInfo& b) {
  return a.width == b.width && a.height == b.height &&
         (a.scale == b.scale ||
          std::fabs(a.scale - b.scale) <= 4 * DBL_EPSILON * std::fabs(a.scale));
}

template <class Record> void checkRecord(const boost::json::value& json) {
  auto decoded = Record::fromJSON(json);
  if (!decoded) {
    require(!decoded.error().description.empty());
    return;
  }
  // Texts came from valid UTF-8 JSON, so encoding cannot fail.
  const auto text = encodeJSON(*decoded);
  require(text.has_value());
  auto again = decodeJSON<Record>(*text);
  require(again.has_value());
  require(sameRecord(*again, *decoded));
}

void checkNotification(const boost::json::value& json) {
  if (!json.is_object())
    return;
  const auto value = platform::valueFromJSON(json);
  const auto& userInfo = *value.asDictionary();
  const auto data = OmbrixNotificationParser::parse(userInfo);
  require(data.rawData() == userInfo);
  if (data.payload()) {
    require(!data.payload()->empty());
    require(data.customValue("aps") == nullptr);
    require(data.payload()->size() == userInfo.size() - (userInfo.contains("aps") ? 1 : 0));
  }
  require(data.hasCustomPayload() == data.payload().has_value());
  (void)OmbrixNotificationParser::isOmbrixNotification(userInfo);
  if (auto analytics = OmbrixNotificationParser::extractAnalyticsData(userInfo))
    require(!analytics->empty() && analytics->size() <= 3);
}

void checkConfigurationText(std::string_view text) {
  const OmbrixConfig config("app", "key", std::string(text));
  const auto url = config.apiURL("/apps");
  require(url.size() <= text.size() + 5);
  (void)config.description();
  (void)config.environment().rawValue();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  checkConfigurationText(text);

  auto json = parseJSON(text);
  if (!json)
    return 0;
  checkNotification(*json);
  checkRecord<DeviceRegistrationRequest>(*json);
  checkRecord<DeviceResponseInfo>(*json);
  checkRecord<APIResponse<DeviceResponseInfo>>(*json);
  checkRecord<APIResponse<Empty>>(*json);
  checkRecord<ErrorResponse>(*json);
  checkRecord<StatisticsEventReport>(*json);
  checkRecord<StatisticsReportRequest>(*json);
  checkRecord<StatisticsEvent>(*json);
  checkRecord<OmbrixConfig>(*json);
  checkRecord<OmbrixEnvironment>(*json);
  checkRecord<DeviceInfo>(*json);
  checkRecord<ScreenInfo>(*json);
  checkRecord<MemoryInfo>(*json);
  return 0;
}
