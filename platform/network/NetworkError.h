#pragma once

#include "platform/foundation/Error.h"

#include <boost/system/error_code.hpp>

namespace platform {

/// The platform error for a failed socket operation: POSIX errors keep their code and text.
Error networkError(const boost::system::error_code& code);

} // namespace platform
