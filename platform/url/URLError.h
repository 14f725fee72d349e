#pragma once

#include "platform/foundation/Error.h"

#include <boost/system/error_code.hpp>

namespace platform {

/// The URL-loading error domain: failures of data and WebSocket tasks before an HTTP reply.
inline constexpr const char* kURLErrorDomain = "NSURLErrorDomain";

/// The URL-loading error codes the session reports.
enum class URLErrorCode : int {
  cancelled = -999,
  badURL = -1000,
  timedOut = -1001,
  unsupportedURL = -1002,
  cannotFindHost = -1003,
  cannotConnectToHost = -1004,
  networkConnectionLost = -1005,
  notConnectedToInternet = -1009,
  badServerResponse = -1011,
  dataLengthExceedsMaximum = -1103,
  secureConnectionFailed = -1200,
};

/// The error of the URL-loading domain for `code`, with the platform's description of it.
Error urlError(URLErrorCode code);

} // namespace platform
