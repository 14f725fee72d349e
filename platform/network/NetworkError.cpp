/*
 * Maps Boost.Asio error codes onto Errors in the POSIX domain.
 */
#include "platform/network/NetworkError.h"

#include <boost/asio/error.hpp>
#include <cerrno>

namespace platform {

Error networkError(const boost::system::error_code& code) {
  if (code == boost::asio::error::operation_aborted)
    return posixError(ECANCELED);
  if (code.category() == boost::system::system_category() ||
      code.category() == boost::system::generic_category())
    return posixError(code.value());
  // End of file is not a system code, so it becomes ECONNRESET here. Any other non-system code
  // becomes EIO with Boost's message.
  if (code == boost::asio::error::eof)
    return posixError(ECONNRESET);
  return Error{kPOSIXErrorDomain, EIO, code.message(), {}};
}

} // namespace platform
