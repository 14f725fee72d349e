#pragma once

#include "platform/foundation/Error.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ombrix {

/// The push client's error: one of 26 integer codes, each with a fixed message, grouped by range
/// into categories. Errors are values inside the push client; only the JavaScript-facing layer
/// turns them into rejections.
class OmbrixError {
public:
  enum Code : std::int32_t {
    notConfigured = 1000,
    invalidConfig = 1001,
    invalidURL = 1002,
    permissionDenied = 1100,
    permissionNotDetermined = 1101,
    pushNotSupported = 1102,
    networkConnectionFailed = 1200,
    invalidResponse = 1201,
    noData = 1202,
    badRequest = 1400,
    unauthorized = 1401,
    forbidden = 1403,
    notFound = 1404,
    validationFailed = 1422,
    serverError = 1500,
    httpRequestFailed = 1999,
    encodingFailed = 1300,
    decodingFailed = 1301,
    dataCorrupted = 1302,
    invalidDeviceToken = 1600,
    deviceRegistrationFailed = 1601,
    deviceUpdateFailed = 1602,
    unknownError = 1900,
    cancelled = 1901,
    timeout = 1902,
    registrationInProgress = 7001,
  };

  /// The domain of the platform error object an `OmbrixError` becomes when it is passed on.
  static constexpr std::string_view domain = "OmbrixSDK.OmbrixError";
  /// The domain of `nsError()`.
  static constexpr std::string_view nsErrorDomain = "OmbrixSDKErrorDomain";
  /// The user-information key of `nsError()` that holds the code.
  static constexpr std::string_view codeUserInfoKey = "OmbrixErrorCode";

  constexpr OmbrixError(Code code) noexcept : code_(code) {}

  /// The case whose value is `value`, or absent.
  [[nodiscard]] static std::optional<OmbrixError> fromCode(std::int64_t value);
  /// The 26 cases in declaration order.
  static const std::array<OmbrixError, 26>& allCases();

  constexpr Code value() const noexcept { return code_; }
  constexpr std::int64_t code() const noexcept { return code_; }
  /// The fixed message of the code.
  std::string_view errorDescription() const;

  bool isConfigurationError() const { return inRange(1000, 1099); }
  bool isPermissionError() const { return inRange(1100, 1199); }
  /// 1200 to 1299, and the HTTP statuses 1400 to 1599.
  bool isNetworkError() const { return inRange(1200, 1299) || inRange(1400, 1599); }
  bool isDataProcessingError() const { return inRange(1300, 1399); }
  bool isDeviceError() const { return inRange(1600, 1699); }

  /// An `OmbrixError` unchanged.
  static OmbrixError from(const OmbrixError& error) { return error; }
  /// A platform error: one of the URL-loading domain by its code, an `OmbrixError` in its platform
  /// form back to its case, anything else `unknownError`.
  static OmbrixError from(const platform::Error& error);
  static OmbrixError networkError(const OmbrixError& error) { return from(error); }
  static OmbrixError networkError(const platform::Error& error) { return from(error); }
  /// `encodingFailed`; the cause is not kept.
  template <class Cause> static OmbrixError encodingError(const Cause&) { return encodingFailed; }
  /// `decodingFailed`; the cause is not kept.
  template <class Cause> static OmbrixError decodingError(const Cause&) { return decodingFailed; }
  /// `validationFailed`; a non-empty server message is logged at ERROR, not kept.
  static OmbrixError validationError(std::string_view message);

  /// Domain "OmbrixSDKErrorDomain", the code, and user information with the localized description
  /// and "OmbrixErrorCode".
  platform::Error nsError() const;
  /// The form in which the error is passed on: domain "OmbrixSDK.OmbrixError", the code and the
  /// message as localized description, nothing else.
  platform::Error platformError() const;

  friend constexpr bool operator==(OmbrixError lhs, OmbrixError rhs) noexcept {
    return lhs.code_ == rhs.code_;
  }

private:
  constexpr bool inRange(std::int64_t low, std::int64_t high) const noexcept {
    return code_ >= low && code_ <= high;
  }

  Code code_;
};

/// The text an `OmbrixError` is written as when it is appended to a log message: the bare type
/// name, whatever the code.
std::string to_string(const OmbrixError& error);

/// End-user wording and a retry policy per error.
class OmbrixErrorHandler {
public:
  static std::string userFriendlyMessage(const OmbrixError& error);
  static std::string userFriendlyMessage(const platform::Error& error);
  /// True for 1200, 1500 and 1902.
  static bool isRetryable(const OmbrixError& error);
  static bool isRetryable(const platform::Error& error);
  /// Seconds: 2 for 1200, 10 for 1500, 5 for 1902, 1 otherwise.
  static double retryDelay(const OmbrixError& error);
  static double retryDelay(const platform::Error& error);
};

} // namespace ombrix
