#pragma once

#include "platform/foundation/Value.h"

#include <exception>
#include <string>

namespace platform {

/// The platform's error object: a domain, an integer code and a localized description.
struct Error {
  std::string domain;
  std::int64_t code = 0;
  std::string localizedDescription;
  Dictionary userInfo;

  /// The platform's description of the error, as logs show it:
  /// "Error Domain=<domain> Code=<code> \"<description>\"".
  std::string description() const;

  friend bool operator==(const Error& lhs, const Error& rhs) {
    return lhs.domain == rhs.domain && lhs.code == rhs.code &&
           lhs.localizedDescription == rhs.localizedDescription;
  }
};

/// Carries an `Error` out of a function that the platform lets throw (a synchronous module
/// function, for instance).
class ErrorException : public std::exception {
public:
  explicit ErrorException(Error error) : error_(std::move(error)) {}
  const Error& error() const { return error_; }
  const char* what() const noexcept override { return error_.localizedDescription.c_str(); }

private:
  Error error_;
};

/// The POSIX error domain, for file-system failures.
inline constexpr const char* kPOSIXErrorDomain = "NSPOSIXErrorDomain";
/// The Cocoa error domain, for serialisation and file failures.
inline constexpr const char* kCocoaErrorDomain = "NSCocoaErrorDomain";

/// An error of the POSIX domain from an errno value, with strerror's text.
Error posixError(int errnoValue);

} // namespace platform
