/*
 * Classifies transport errors: whether one shows a connection the server had dropped, and which
 * URL error code a failure at a given stage becomes, with an unreachable or down network taking
 * precedence over the stage.
 */
#include "platform/url/detail/TransportError.h"

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/http/error.hpp>

namespace platform::detail {

namespace asio_error = boost::asio::error;
namespace http_error = boost::beast::http;

bool isConnectionLoss(const boost::system::error_code& error) {
  return error == asio_error::eof || error == asio_error::connection_reset ||
         error == asio_error::broken_pipe || error == asio_error::connection_aborted ||
         error == boost::asio::ssl::error::stream_truncated ||
         error == http_error::error::end_of_stream || error == http_error::error::partial_message;
}

URLErrorCode urlErrorCode(TransportStage stage, const boost::system::error_code& error) {
  // Checked before the stage, so a missing network reads the same whether resolving, connecting or
  // sending.
  if (error == asio_error::network_unreachable || error == asio_error::network_down)
    return URLErrorCode::notConnectedToInternet;
  switch (stage) {
  case TransportStage::resolve:
    return URLErrorCode::cannotFindHost;
  case TransportStage::connect:
    return URLErrorCode::cannotConnectToHost;
  case TransportStage::handshake:
    return URLErrorCode::secureConnectionFailed;
  case TransportStage::send:
    return URLErrorCode::networkConnectionLost;
  case TransportStage::receive:
    // An over-long reply body is a size failure, not a lost connection.
    if (error == http_error::error::body_limit)
      return URLErrorCode::dataLengthExceedsMaximum;
    if (isConnectionLoss(error))
      return URLErrorCode::networkConnectionLost;
    // Anything else the reply parser refused: the reply is not HTTP as it should be.
    if (error.category() == make_error_code(http_error::error::bad_version).category())
      return URLErrorCode::badServerResponse;
    // Any other receive error, from the socket or the TLS layer, is reported as a lost connection.
    return URLErrorCode::networkConnectionLost;
  }
  // Reached only when `stage` holds a value outside the enumeration.
  return URLErrorCode::networkConnectionLost;
}

} // namespace platform::detail
