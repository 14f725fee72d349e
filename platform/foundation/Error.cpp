/*
 * Builds an error's log text and makes POSIX-domain errors that carry strerror's text for the
 * code.
 */
#include "platform/foundation/Error.h"

#include <cstring>

namespace platform {

std::string Error::description() const {
  return "Error Domain=" + domain + " Code=" + std::to_string(code) + " \"" + localizedDescription +
         "\"";
}

Error posixError(int errnoValue) {
  return Error{kPOSIXErrorDomain, errnoValue, std::strerror(errnoValue), {}};
}

} // namespace platform
