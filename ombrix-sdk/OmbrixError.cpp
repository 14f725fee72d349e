/*
 * Gives each OmbrixError code its fixed message, converts between OmbrixError and platform errors,
 * and holds the handler's end-user wording and retry policy. from() recovers a case from a
 * platform error of the type's own domain, or translates URL-loading codes. Every platform::Error
 * overload in the handler goes through from(), so errors from either source get the same wording,
 * retry decision and delay. nsError and platformError build two outward forms that differ in
 * domain and in whether user information is filled.
 */
#include "ombrix-sdk/OmbrixError.h"

#include "ombrix-sdk/OmbrixLogger.h"

namespace ombrix {
namespace {

/// The platform's URL-loading error domain and the codes told apart here.
constexpr std::string_view kURLErrorDomain = "NSURLErrorDomain";
constexpr std::int64_t kURLErrorNotConnectedToInternet = -1009;
constexpr std::int64_t kURLErrorNetworkConnectionLost = -1005;
constexpr std::int64_t kURLErrorTimedOut = -1001;
constexpr std::int64_t kURLErrorCancelled = -999;
constexpr std::int64_t kURLErrorBadURL = -1000;

/// The platform's user-information key of the localized description.
constexpr std::string_view kLocalizedDescriptionKey = "NSLocalizedDescription";

} // namespace

const std::array<OmbrixError, 26>& OmbrixError::allCases() {
  // Follows the enum's declaration order, not numeric order: encodingFailed (1300) comes after
  // httpRequestFailed (1999).
  static constexpr std::array<OmbrixError, 26> cases = {
      notConfigured,
      invalidConfig,
      invalidURL,
      permissionDenied,
      permissionNotDetermined,
      pushNotSupported,
      networkConnectionFailed,
      invalidResponse,
      noData,
      badRequest,
      unauthorized,
      forbidden,
      notFound,
      validationFailed,
      serverError,
      httpRequestFailed,
      encodingFailed,
      decodingFailed,
      dataCorrupted,
      invalidDeviceToken,
      deviceRegistrationFailed,
      deviceUpdateFailed,
      unknownError,
      cancelled,
      timeout,
      registrationInProgress,
  };
  return cases;
}

std::optional<OmbrixError> OmbrixError::fromCode(std::int64_t value) {
  // A linear scan, so fromCode(1403) gives forbidden while fromCode(1402) matches no case and
  // gives nothing.
  for (const auto& error : allCases())
    if (error.code() == value)
      return error;
  return std::nullopt;
}

std::string_view OmbrixError::errorDescription() const {
  // Every named case returns inside the switch. The trailing return is reached only when code_
  // holds a value the enum does not name.
  switch (code_) {
  case notConfigured:
    return "SDK未配置，请先调用configure方法";
  case invalidConfig:
    return "SDK配置无效";
  case invalidURL:
    return "URL格式无效";
  case permissionDenied:
    return "用户拒绝了推送通知权限";
  case permissionNotDetermined:
    return "推送通知权限未确定";
  case pushNotSupported:
    return "设备不支持推送通知";
  case networkConnectionFailed:
    return "网络连接失败";
  case invalidResponse:
    return "服务器响应格式无效";
  case noData:
    return "服务器未返回数据";
  case badRequest:
    return "请求参数错误";
  case unauthorized:
    return "App Key无效或已过期";
  case forbidden:
    return "访问被禁止，请检查应用权限";
  case notFound:
    return "请求的资源不存在";
  case validationFailed:
    return "请求数据验证失败";
  case serverError:
    return "服务器内部错误";
  case httpRequestFailed:
    return "HTTP请求失败";
  case encodingFailed:
    return "数据编码失败";
  case decodingFailed:
    return "数据解码失败";
  case dataCorrupted:
    return "数据已损坏";
  case invalidDeviceToken:
    return "设备Token无效";
  case deviceRegistrationFailed:
    return "设备注册失败";
  case deviceUpdateFailed:
    return "设备信息更新失败";
  case unknownError:
    return "未知错误";
  case cancelled:
    return "操作已取消";
  case timeout:
    return "操作超时";
  case registrationInProgress:
    return "另一个注册流程正在进行，请稍后重试";
  }
  return "未知错误";
}

OmbrixError OmbrixError::from(const platform::Error& error) {
  // Only platformError()'s domain is recognised here. An error built by nsError() carries
  // nsErrorDomain and so ends as unknownError, and an own-domain error with an unknown code falls
  // through the same way.
  if (error.domain == domain)
    if (auto recovered = fromCode(error.code))
      return *recovered;
  if (error.domain == kURLErrorDomain) {
    // Any URL-loading code not listed below is also treated as a connection failure, which makes
    // it retryable with a 2-second delay.
    switch (error.code) {
    case kURLErrorNotConnectedToInternet:
    case kURLErrorNetworkConnectionLost:
      return networkConnectionFailed;
    case kURLErrorTimedOut:
      return timeout;
    case kURLErrorCancelled:
      return cancelled;
    case kURLErrorBadURL:
      return invalidURL;
    default:
      return networkConnectionFailed;
    }
  }
  return unknownError;
}

OmbrixError OmbrixError::validationError(std::string_view message) {
  // An empty message is not logged, and in either case the message is not kept in the returned
  // value.
  if (!message.empty())
    OmbrixLogger::error("服务器错误: " + std::string(message));
  return validationFailed;
}

platform::Error OmbrixError::nsError() const {
  platform::Error error;
  // The message is stored both as localizedDescription and under the description key, and the code
  // both as error.code and under codeUserInfoKey.
  error.domain = std::string(nsErrorDomain);
  error.code = code();
  error.localizedDescription = std::string(errorDescription());
  error.userInfo.set(platform::Value(kLocalizedDescriptionKey),
                     platform::Value(errorDescription()));
  error.userInfo.set(platform::Value(codeUserInfoKey), platform::Value(code()));
  return error;
}

platform::Error OmbrixError::platformError() const {
  // User information stays empty. Because the domain is the one from() recognises,
  // from(e.platformError()) gives back e's own case.
  return platform::Error{std::string(domain), code(), std::string(errorDescription()), {}};
}

std::string to_string(const OmbrixError&) {
  return "OmbrixError";
}

std::string OmbrixErrorHandler::userFriendlyMessage(const OmbrixError& error) {
  // Only five cases get distinct end-user wording; every other case falls back to its fixed
  // description.
  switch (error.value()) {
  case OmbrixError::notConfigured:
    return "SDK未正确配置，请联系开发者";
  case OmbrixError::permissionDenied:
    return "请在设置中开启推送通知权限";
  case OmbrixError::networkConnectionFailed:
    return "网络连接失败，请检查网络设置";
  case OmbrixError::unauthorized:
    return "应用认证失败，请重新启动应用";
  case OmbrixError::serverError:
    return "服务暂时不可用，请稍后重试";
  default:
    return std::string(error.errorDescription());
  }
}

std::string OmbrixErrorHandler::userFriendlyMessage(const platform::Error& error) {
  // A platform error that from() cannot place becomes unknownError and therefore gets that case's
  // description.
  return userFriendlyMessage(OmbrixError::from(error));
}

bool OmbrixErrorHandler::isRetryable(const OmbrixError& error) {
  // Equality compares codes only, so these three cases are the whole retryable set.
  return error == OmbrixError::networkConnectionFailed || error == OmbrixError::serverError ||
         error == OmbrixError::timeout;
}

bool OmbrixErrorHandler::isRetryable(const platform::Error& error) {
  return isRetryable(OmbrixError::from(error));
}

double OmbrixErrorHandler::retryDelay(const OmbrixError& error) {
  // For example, serverError waits 10 seconds. Non-retryable cases also return 1, so the delay
  // alone does not tell whether to retry.
  switch (error.value()) {
  case OmbrixError::networkConnectionFailed:
    return 2.0;
  case OmbrixError::serverError:
    return 10.0;
  case OmbrixError::timeout:
    return 5.0;
  default:
    return 1.0;
  }
}

double OmbrixErrorHandler::retryDelay(const platform::Error& error) {
  return retryDelay(OmbrixError::from(error));
}

} // namespace ombrix
