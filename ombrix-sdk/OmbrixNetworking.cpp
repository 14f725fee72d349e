/*
 * Sends the push client's requests to the push service over one lazily created URL session and
 * turns each exchange into an OmbrixResult. A public call reads the held configuration, builds its
 * JSON body and goes through performRequest, which encodes the body and hands it to send. send
 * checks the configuration, URL and encoding, sets the headers and starts the data task, whose
 * reply is moved to the main queue and reaches handleResponse. handleResponse maps transport
 * failures and HTTP status codes to errors and decodes 2xx bodies with decodeReply. Registration
 * failures that shouldRetry accepts are scheduled again on the main queue with a doubling delay.
 */
#include "ombrix-sdk/OmbrixNetworking.h"

#include "ombrix-sdk/OmbrixLogger.h"
#include "ombrix-sdk/OmbrixManager.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/UTF8.h"
#include "platform/url/URL.h"
#include "platform/url/URLSession.h"

#include <array>
#include <charconv>
#include <chrono>
#include <cmath>

namespace ombrix {

namespace {

/// The session every request uses: the platform's defaults with a 30-second limit on a request
/// without progress and a 60-second limit on a whole request.
platform::URLSessionConfiguration sessionConfiguration() {
  // Both limits are in seconds; each URLRequest also carries its own 60-second interval,
  // kRequestTimeoutInterval, set in send.
  auto configuration = platform::URLSessionConfiguration::defaultConfiguration();
  configuration.timeoutIntervalForRequest = 30.0;
  configuration.timeoutIntervalForResource = 60.0;
  return configuration;
}

/// Each request's own time-out interval, in seconds.
constexpr double kRequestTimeoutInterval = 60.0;

/// `bytes` as text when they are valid UTF-8, else absent.
std::optional<std::string> utf8Text(const platform::Data& bytes) {
  // The bytes are copied into a string first because the UTF-8 check works on text; callers log an
  // empty string when the check fails, so a non-UTF-8 body never reaches the log as it is.
  std::string text(bytes.bytes.begin(), bytes.bytes.end());
  if (!platform::isValidUTF8(text))
    return std::nullopt;
  return text;
}

} // namespace

namespace detail {

std::string secondsText(double seconds) {
  // 64 characters hold the shortest form of any double, so the error code of to_chars is not
  // checked.
  std::array<char, 64> buffer{};
  const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), seconds);
  std::string text(buffer.data(), written.ptr);
  // Worked cases: 1.0 prints as "1" and becomes "1.0"; 0.5 stays "0.5"; 1e+20 keeps its exponent
  // with no suffix; infinity and NaN are left as to_chars writes them, since only finite values
  // get ".0".
  if (std::isfinite(seconds) && text.find_first_of(".e") == std::string::npos)
    text += ".0";
  return text;
}

} // namespace detail

std::string_view OmbrixNetworking::rawValue(HTTPMethod method) {
  switch (method) {
  case HTTPMethod::GET:
    return "GET";
  case HTTPMethod::POST:
    return "POST";
  case HTTPMethod::PUT:
    return "PUT";
  case HTTPMethod::DELETE:
    return "DELETE";
  }
  // Reached only for a value outside the four enumerators, which then reads as GET.
  return "GET";
}

std::optional<OmbrixNetworking::HTTPMethod>
OmbrixNetworking::httpMethodFromRawValue(std::string_view text) {
  // Matching is exact and case-sensitive, so "post" or " POST" gives none.
  for (auto method : {HTTPMethod::GET, HTTPMethod::POST, HTTPMethod::PUT, HTTPMethod::DELETE})
    if (rawValue(method) == text)
      return method;
  return std::nullopt;
}

OmbrixNetworking::OmbrixNetworking() = default;
OmbrixNetworking::~OmbrixNetworking() = default;

void OmbrixNetworking::configure(OmbrixConfig config) {
  // The new configuration is built before the lock so that the mutex only guards the pointer swap;
  // a request already holding the old pointer keeps using it to its end.
  auto held = std::make_shared<const OmbrixConfig>(std::move(config));
  std::lock_guard lock(configMutex_);
  config_ = std::move(held);
}

// Returns a copy of the pointer, null until configure has run once; callers hold this copy so that
// a concurrent configure cannot change a request halfway.
std::shared_ptr<const OmbrixConfig> OmbrixNetworking::currentConfig() const {
  std::lock_guard lock(configMutex_);
  return config_;
}

platform::URLSession& OmbrixNetworking::session() {
  // call_once lets exactly one caller create the session even when several threads race here;
  // every later call returns that same session.
  std::call_once(sessionOnce_, [this] {
    session_ = std::make_unique<platform::URLSession>(sessionConfiguration());
  });
  return *session_;
}

void OmbrixNetworking::registerDevice(const std::string& appId, const std::string& token,
                                      const DeviceInfo& deviceInfo, DeviceIdCompletion completion) {
  // Three retries after the first attempt, so at most four requests in all.
  registerDeviceWithRetry(appId, token, deviceInfo, 3, std::move(completion));
}

void OmbrixNetworking::registerDeviceWithRetry(const std::string& appId, const std::string& token,
                                               const DeviceInfo& deviceInfo, int retryCount,
                                               DeviceIdCompletion completion) {
  // Read again on every attempt, so a configure call between retries applies to the next attempt.
  const auto config = currentConfig();
  if (!config) {
    completion(OmbrixError(OmbrixError::notConfigured));
    return;
  }
  const DeviceRegistrationRequest body{token,
                                       deviceInfo.bundleId,
                                       deviceInfo.platform,
                                       deviceInfo.channel,
                                       deviceInfo.pushEnvironment,
                                       deviceInfo.brand,
                                       deviceInfo.model,
                                       deviceInfo.systemVersion,
                                       deviceInfo.appVersion,
                                       deviceInfo.userAgent};
  // The callback captures a shared pointer to this client and copies of the arguments, so a retry
  // can rebuild the request after the caller's own objects are gone.
  performRequest<DeviceResponseInfo>(
      config->deviceRegistrationURL(), HTTPMethod::POST, &body,
      [self = shared_from_this(), appId, token, deviceInfo, retryCount,
       completion = std::move(completion)](const OmbrixResult<DeviceResponseInfo>& result) {
        if (result) {
          completion(result->id);
          return;
        }
        const OmbrixError error = result.error();
        // Non-retryable errors, and the failure of the last attempt, fall through to the caller's
        // completion with that attempt's error.
        if (retryCount > 0 && self->shouldRetry(error)) {
          // attempt counts from 1: retryCount 3, 2 and 1 give attempts 1, 2 and 3, and so delays
          // of 1, 2 and 4 seconds.
          const int attempt = 4 - retryCount;
          const double delay = self->calculateRetryDelay(attempt);
          OmbrixLogger::warning("设备注册失败，" + detail::secondsText(delay) +
                                "秒后重试: " + to_string(error));
          // The delay in fractional seconds is cast to the dispatch clock's duration, truncating
          // anything finer than its tick.
          platform::DispatchQueue::main().asyncAfter(
              std::chrono::duration_cast<platform::DispatchClock::duration>(
                  std::chrono::duration<double>(delay)),
              [self, appId, token, deviceInfo, retryCount, completion] {
                // Each retry is a fresh call, so it re-reads the configuration and re-encodes the
                // body.
                self->registerDeviceWithRetry(appId, token, deviceInfo, retryCount - 1, completion);
              });
          return;
        }
        completion(error);
      });
}

void OmbrixNetworking::updateDevice(const std::string& appId, const std::string& token,
                                    const DeviceInfo& deviceInfo, VoidCompletion completion) {
  // Goes through the registration path, so an update uses the same URL, body and retries; the
  // returned identifier is discarded.
  registerDevice(appId, token, deviceInfo,
                 [completion = std::move(completion)](OmbrixResult<std::int64_t> result) {
                   if (result)
                     completion(OmbrixVoid{});
                   else
                     completion(result.error());
                 });
}

void OmbrixNetworking::reportStatistics(const std::string& /*appId*/,
                                        const std::string& deviceToken,
                                        const std::vector<StatisticsEvent>& events,
                                        VoidCompletion completion) {
  const auto config = currentConfig();
  if (!config) {
    completion(OmbrixError(OmbrixError::notConfigured));
    return;
  }
  // Events keep the caller's order; each event kind becomes its text through ombrix::rawValue.
  StatisticsReportRequest body{deviceToken, {}};
  body.statistics.reserve(events.size());
  for (const auto& event : events)
    body.statistics.push_back(StatisticsEventReport{event.pushLogID(), event.dedupKey(),
                                                    std::string(ombrix::rawValue(event.event())),
                                                    event.timestamp()});
  // A report is sent once and never retried, and its reply body is not decoded.
  performVoidRequest(config->statisticsReportURL(), HTTPMethod::POST, &body, std::move(completion));
}

bool OmbrixNetworking::shouldRetry(const OmbrixError& error) const {
  // Only transient failures qualify; 4xx replies, encoding and decoding errors fail at once.
  return error == OmbrixError::networkConnectionFailed || error == OmbrixError::serverError ||
         error == OmbrixError::timeout;
}

double OmbrixNetworking::calculateRetryDelay(int retryAttempt) const {
  // Attempt 1 gives 1 second, attempt 2 gives 2 and attempt 3 gives 4; attempt 0 would give 0.5.
  return std::pow(2.0, retryAttempt - 1);
}

void OmbrixNetworking::send(const std::string& url, HTTPMethod method,
                            const std::optional<EncodeResult>& body,
                            const std::function<void(OmbrixError)>& failure, Finished finished) {
  // The checks run in this order and each one calls failure and returns before the task is
  // created, so failure runs on the caller's thread.
  const auto config = currentConfig();
  if (!config) {
    failure(OmbrixError::notConfigured);
    return;
  }
  auto parsed = platform::URL::fromString(url);
  if (!parsed) {
    failure(OmbrixError::invalidURL);
    return;
  }
  platform::URLRequest request(std::move(*parsed),
                               platform::URLRequest::CachePolicy::useProtocolCachePolicy,
                               kRequestTimeoutInterval);
  request.httpMethod = std::string(rawValue(method));
  // The app key goes only into its header; the debug lines below log the method, URL and body but
  // no header.
  request.setValue("application/json", "Content-Type");
  request.setValue("OmbrixSDK/" + std::string(OmbrixManager::sdkVersion), "User-Agent");
  request.setValue(config->appKey(), "X-App-Key");
  if (body) {
    // Encoding is checked only after the URL has parsed, so a request with both faults reports
    // invalidURL.
    if (!*body) {
      failure(OmbrixError::encodingError(body->error()));
      return;
    }
    const std::string& bytes = body->value();
    request.httpBody = platform::Data{std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
    OmbrixLogger::debug("API请求: " + request.httpMethod + " " + url);
    // Logged only for requests with a body; a body that is not valid UTF-8 logs as empty.
    OmbrixLogger::debug("请求体: " + utf8Text(*request.httpBody).value_or(""));
  }
  auto task = session().dataTask(
      std::move(request), [finished = std::move(finished)](auto data, auto response, auto error) {
        platform::DispatchQueue::main().async([finished, data = std::move(data),
                                               response = std::move(response),
                                               error = std::move(error)]() mutable {
          finished(std::move(data), std::move(response), std::move(error));
        });
      });
  task->resume();
}

template <class R, class Body>
void OmbrixNetworking::performRequest(const std::string& url, HTTPMethod method, const Body* body,
                                      std::function<void(OmbrixResult<R>)> completion) {
  // Left empty when body is null, which send reads as a request without a body.
  std::optional<EncodeResult> encoded;
  if (body != nullptr)
    encoded = encodeJSON(*body);
  // failure captures completion by reference because send calls it only before returning; finished
  // copies completion because it runs after the exchange.
  send(
      url, method, encoded, [&completion](OmbrixError error) { completion(error); },
      [self = shared_from_this(), completion](auto data, auto response, auto error) {
        self->handleResponse<R>(data, response, error, completion);
      });
}

template <class Body>
void OmbrixNetworking::performVoidRequest(const std::string& url, HTTPMethod method,
                                          const Body* body, VoidCompletion completion) {
  performRequest<VoidResponse>(url, method, body,
                               [completion = std::move(completion)](OmbrixResult<VoidResponse> r) {
                                 if (r)
                                   completion(OmbrixVoid{});
                                 else
                                   completion(r.error());
                               });
}

template <class R> OmbrixResult<R> OmbrixNetworking::decodeReply(const platform::Data& data) {
  // The envelope is tried first; a reply that decodes as an envelope but has no data is an error
  // and is not tried again as a bare record.
  auto envelope = decodeJSON<APIResponse<R>>(data);
  if (envelope) {
    if (envelope->data) {
      OmbrixLogger::debug("API响应解析成功 - Code: " + std::to_string(envelope->code) +
                          ", Message: " + envelope->message);
      return std::move(*envelope->data);
    }
    OmbrixLogger::warning("API响应数据为空");
    return OmbrixError::decodingError(envelope);
  }
  OmbrixLogger::debug("标准API格式解析失败，尝试直接解析: " + envelope.error().description);
  // Fallback for replies that carry the record itself without the {code, message, data} wrapper.
  auto bare = decodeJSON<R>(data);
  if (bare)
    return std::move(bare).value();
  OmbrixLogger::error("JSON解析失败: " + bare.error().description);
  return OmbrixError::decodingError(bare.error());
}

template <class R>
void OmbrixNetworking::handleResponse(const std::optional<platform::Data>& data,
                                      const std::optional<platform::HTTPURLResponse>& response,
                                      const std::optional<platform::Error>& error,
                                      const std::function<void(OmbrixResult<R>)>& completion) {
  // Checked in order: transport error, missing response, missing body; a transport error wins even
  // when a response is present.
  if (error) {
    OmbrixLogger::error("网络请求失败: " + error->description());
    completion(OmbrixError::networkError(*error));
    return;
  }
  if (!response) {
    completion(OmbrixError(OmbrixError::invalidResponse));
    return;
  }
  if (!data) {
    completion(OmbrixError(OmbrixError::noData));
    return;
  }
  const int status = response->statusCode;
  OmbrixLogger::debug("API响应: HTTP " + std::to_string(status));
  OmbrixLogger::debug("响应体: " + utf8Text(*data).value_or(""));

  // For VoidResponse a 2xx body is not parsed at all, so any bytes, even non-JSON ones, count as
  // success.
  if (status >= 200 && status <= 299) {
    if constexpr (std::is_same_v<R, VoidResponse>)
      completion(VoidResponse{});
    else
      completion(decodeReply<R>(*data));
  } else if (status == 400) {
    completion(OmbrixError(OmbrixError::badRequest));
  } else if (status == 401) {
    completion(OmbrixError(OmbrixError::unauthorized));
  } else if (status == 403) {
    completion(OmbrixError(OmbrixError::forbidden));
  } else if (status == 422) {
    // Only a 422 reply reads the body for a message; every other error status drops it.
    completion(OmbrixError::validationError(validationMessage(*data)));
  } else if (status >= 500 && status <= 599) {
    completion(OmbrixError(OmbrixError::serverError));
  } else {
    // Every other status, such as 1xx, 3xx, 404 or 409, becomes httpRequestFailed.
    completion(OmbrixError(OmbrixError::httpRequestFailed));
  }
}

// The reply types of the client's requests.
template void OmbrixNetworking::handleResponse<DeviceResponseInfo>(
    const std::optional<platform::Data>&, const std::optional<platform::HTTPURLResponse>&,
    const std::optional<platform::Error>&,
    const std::function<void(OmbrixResult<DeviceResponseInfo>)>&);
template void OmbrixNetworking::handleResponse<VoidResponse>(
    const std::optional<platform::Data>&, const std::optional<platform::HTTPURLResponse>&,
    const std::optional<platform::Error>&, const std::function<void(OmbrixResult<VoidResponse>)>&);

std::string OmbrixNetworking::validationMessage(const platform::Data& data) {
  // Tries the envelope shape first, with any data value, then a bare {code, message} body; when
  // neither decodes, the raw text is logged and appended to the fixed prefix.
  if (auto envelope = decodeJSON<APIResponse<Empty>>(data))
    return envelope->message;
  if (auto body = decodeJSON<ErrorResponse>(data))
    return body->message;
  // A body that is not valid UTF-8 uses the prefix text itself, so the message then repeats it
  // after the colon.
  const std::string text = utf8Text(data).value_or("请求参数验证失败");
  OmbrixLogger::error("验证错误响应解析失败: " + text);
  return "请求参数验证失败: " + text;
}

} // namespace ombrix
