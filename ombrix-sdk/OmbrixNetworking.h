#pragma once

#include "ombrix-sdk/OmbrixConfig.h"
#include "ombrix-sdk/OmbrixDevice.h"
#include "ombrix-sdk/OmbrixError.h"
#include "ombrix-sdk/OmbrixJSON.h"
#include "ombrix-sdk/OmbrixModels.h"
#include "ombrix-sdk/StatisticsEvent.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/url/URLRequest.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace platform {
class URLSession;
}

namespace ombrix {

/// The outcome of a push-service call: the success value, or the error.
template <class T> class OmbrixResult {
public:
  OmbrixResult(T value) : storage_(std::in_place_index<0>, std::move(value)) {}
  OmbrixResult(OmbrixError error) : storage_(std::in_place_index<1>, error) {}

  bool has_value() const { return storage_.index() == 0; }
  explicit operator bool() const { return has_value(); }
  /// The value; the result must hold one.
  T& value() & { return std::get<0>(storage_); }
  const T& value() const& { return std::get<0>(storage_); }
  T&& value() && { return std::get<0>(std::move(storage_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  const T* operator->() const { return &value(); }
  /// The error; the result must hold one.
  OmbrixError error() const { return std::get<1>(storage_); }

private:
  std::variant<T, OmbrixError> storage_;
};
/// A success without a value.
using OmbrixVoid = std::monostate;

/// The push client's HTTPS client for the push service's JSON API: registers the device's push
/// token (retried after transient failures), updates the device information and reports click and
/// open events, turning every reply into a success value or an `OmbrixError`.
///
/// Made with `std::make_shared`: a request in flight and a pending retry keep the client alive.
/// Completions of requests that fail before they are sent (1000, 1002, 1300) run at once on the
/// calling thread; every other completion, and every retry, runs on the main queue.
///
/// The application's key travels only in the "X-App-Key" header; it is never logged.
class OmbrixNetworking : public std::enable_shared_from_this<OmbrixNetworking> {
public:
  using DeviceIdCompletion = std::function<void(OmbrixResult<std::int64_t>)>;
  using VoidCompletion = std::function<void(OmbrixResult<OmbrixVoid>)>;

  /// The request methods; every request of the client is a POST.
  enum class HTTPMethod { GET, POST, PUT, DELETE };
  static std::string_view rawValue(HTTPMethod method);
  /// The method whose text is exactly `text`, or absent.
  static std::optional<HTTPMethod> httpMethodFromRawValue(std::string_view text);

  OmbrixNetworking();
  virtual ~OmbrixNetworking();
  OmbrixNetworking(const OmbrixNetworking&) = delete;
  OmbrixNetworking& operator=(const OmbrixNetworking&) = delete;

  /// Holds `config` for every later request, replacing the one held before.
  virtual void configure(OmbrixConfig config);
  /// Registers `token` with the device description; completes with the device's identifier at
  /// the service. Retried up to three times, after 1, 2 and 4 seconds, after 1200, 1500 and 1902.
  /// `appId` is not used: the held configuration names the application.
  virtual void registerDevice(const std::string& appId, const std::string& token,
                              const DeviceInfo& deviceInfo, DeviceIdCompletion completion);
  /// The same request as `registerDevice`, completing without a value.
  virtual void updateDevice(const std::string& appId, const std::string& token,
                            const DeviceInfo& deviceInfo, VoidCompletion completion);
  /// Sends all `events` in one report for `deviceToken`; tried once.
  virtual void reportStatistics(const std::string& appId, const std::string& deviceToken,
                                const std::vector<StatisticsEvent>& events,
                                VoidCompletion completion);

protected:
  /// One registration attempt; on a retryable failure with `retryCount` > 0, the next attempt
  /// after the back-off, on the main queue.
  virtual void registerDeviceWithRetry(const std::string& appId, const std::string& token,
                                       const DeviceInfo& deviceInfo, int retryCount,
                                       DeviceIdCompletion completion);
  /// True for 1200, 1500 and 1902.
  virtual bool shouldRetry(const OmbrixError& error) const;
  /// 2 to the power `retryAttempt` - 1, in seconds.
  virtual double calculateRetryDelay(int retryAttempt) const;

  /// Sends `body` to `url` and completes with the reply decoded as `R`.
  template <class R, class Body>
  void performRequest(const std::string& url, HTTPMethod method, const Body* body,
                      std::function<void(OmbrixResult<R>)> completion);
  template <class Body>
  void performVoidRequest(const std::string& url, HTTPMethod method, const Body* body,
                          VoidCompletion completion);
  /// Turns a finished exchange into the outcome of a request with reply type `R`; on the main
  /// queue.
  template <class R>
  void handleResponse(const std::optional<platform::Data>& data,
                      const std::optional<platform::HTTPURLResponse>& response,
                      const std::optional<platform::Error>& error,
                      const std::function<void(OmbrixResult<R>)>& completion);

private:
  /// The untyped part of a request: checks, builds and sends it; `failure` runs at once for a
  /// request that cannot be made, `finished` on the main queue after the exchange.
  using Finished =
      std::function<void(std::optional<platform::Data>, std::optional<platform::HTTPURLResponse>,
                         std::optional<platform::Error>)>;
  void send(const std::string& url, HTTPMethod method, const std::optional<EncodeResult>& body,
            const std::function<void(OmbrixError)>& failure, Finished finished);
  /// Whether the 2xx body decodes (as an envelope or a bare record) and how; logs on the way.
  template <class R> OmbrixResult<R> decodeReply(const platform::Data& data);
  /// The message of a 422 reply.
  static std::string validationMessage(const platform::Data& data);

  std::shared_ptr<const OmbrixConfig> currentConfig() const;
  platform::URLSession& session();

  mutable std::mutex configMutex_;
  std::shared_ptr<const OmbrixConfig> config_;
  std::once_flag sessionOnce_;
  std::unique_ptr<platform::URLSession> session_;
};

namespace detail {
/// A number of seconds as it appears in a log line: shortest form, at least one decimal ("1.0").
std::string secondsText(double seconds);
} // namespace detail

} // namespace ombrix
