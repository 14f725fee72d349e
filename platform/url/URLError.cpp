/*
 * Gives each URL-loading code a fixed description and builds the domain's error from it, with the
 * code's integer value.
 */
#include "platform/url/URLError.h"

namespace platform {

namespace {

// There is no default case, so a value cast from an integer outside the listed codes matches
// nothing and falls through to the generic text below.
const char* describe(URLErrorCode code) {
  switch (code) {
  case URLErrorCode::cancelled:
    return "cancelled";
  case URLErrorCode::badURL:
    return "bad URL";
  case URLErrorCode::timedOut:
    return "The request timed out.";
  case URLErrorCode::unsupportedURL:
    return "unsupported URL";
  case URLErrorCode::cannotFindHost:
    return "A server with the specified hostname could not be found.";
  case URLErrorCode::cannotConnectToHost:
    return "Could not connect to the server.";
  case URLErrorCode::networkConnectionLost:
    return "The network connection was lost.";
  case URLErrorCode::notConnectedToInternet:
    return "The Internet connection appears to be offline.";
  case URLErrorCode::badServerResponse:
    return "The server returned a bad response.";
  case URLErrorCode::dataLengthExceedsMaximum:
    return "The requested resource exceeds the maximum size allowed.";
  case URLErrorCode::secureConnectionFailed:
    return "An SSL error has occurred and a secure connection to the server cannot be made.";
  }
  return "An unknown error occurred.";
}

} // namespace

Error urlError(URLErrorCode code) {
  // The numeric value goes into the error unchanged (timedOut as -1001), and the last member is
  // left value-initialised.
  return Error{kURLErrorDomain, static_cast<int>(code), describe(code), {}};
}

} // namespace platform
