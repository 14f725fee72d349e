#pragma once

#include "platform/url/URLError.h"

#include <boost/system/error_code.hpp>

namespace platform::detail {

/// Where in a data task's exchange a transport failure happened.
enum class TransportStage { resolve, connect, handshake, send, receive };

/// The URL-loading error code of a transport failure at `stage`.
URLErrorCode urlErrorCode(TransportStage stage, const boost::system::error_code& error);

/// True for the failures that show a connection the server had already closed: the peer's end of
/// stream, a reset, a broken pipe, a TLS stream cut short.
bool isConnectionLoss(const boost::system::error_code& error);

} // namespace platform::detail
