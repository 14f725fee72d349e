#pragma once

#include "platform/url/detail/CloseFrameScanner.h"

#include <boost/asio/compose.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/buffers_prefix.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <utility>

namespace platform::detail {

/// The transport under a client WebSocket stream: `Next` (a TCP socket or a TLS stream), with
/// every byte read passed through a `CloseFrameScanner` on its way up.
///
/// The end of the transport is left to the stream's owner: when the WebSocket layer would tear the
/// transport down (after a closing handshake, or after it failed the connection and sent its
/// close), the tap only notes that and lets the layer's operation complete at once, with the
/// layer's own result. The owner then ends the transport itself, on a deadline of its own.
template <typename Next> class CloseFrameTap {
public:
  using executor_type = typename Next::executor_type;
  using next_layer_type = Next;

  template <typename... Arguments>
  explicit CloseFrameTap(Arguments&&... arguments) : next_(std::forward<Arguments>(arguments)...) {}

  executor_type get_executor() noexcept { return next_.get_executor(); }
  Next& next_layer() { return next_; }
  const Next& next_layer() const { return next_; }
  const CloseFrameScanner& scanner() const { return scanner_; }
  /// True once the WebSocket layer has handed the end of the transport over: its close frame
  /// has been sent (or the peer's answered), and the transport is still as it was.
  bool teardownRequested() const { return teardownRequested_; }
  void noteTeardownRequest() { teardownRequested_ = true; }

  template <typename MutableBuffers, typename ReadToken>
  auto async_read_some(const MutableBuffers& buffers, ReadToken&& token) {
    return boost::asio::async_compose<ReadToken, void(boost::system::error_code, std::size_t)>(
        [this, buffers, started = false](auto& self, boost::system::error_code error = {},
                                         std::size_t size = 0) mutable {
          if (!started) {
            started = true;
            next_.async_read_some(buffers, std::move(self));
            return;
          }
          for (const auto piece :
               boost::beast::buffers_range(boost::beast::buffers_prefix(size, buffers)))
            scanner_.scan({static_cast<char*>(piece.data()), piece.size()});
          self.complete(error, size);
        },
        token, next_);
  }

  template <typename ConstBuffers, typename WriteToken>
  auto async_write_some(const ConstBuffers& buffers, WriteToken&& token) {
    return next_.async_write_some(buffers, std::forward<WriteToken>(token));
  }

private:
  Next next_;
  CloseFrameScanner scanner_;
  bool teardownRequested_ = false;
};

/// The WebSocket layer's teardown of the transport: noted, and completed at once without touching
/// the transport (see `CloseFrameTap`). A teardown by the layer itself would wait for the peer to
/// end TCP (and TLS) for as long as the peer likes.
template <typename Next, typename TeardownHandler>
void async_teardown(boost::beast::role_type, CloseFrameTap<Next>& stream,
                    TeardownHandler&& handler) {
  stream.noteTeardownRequest();
  boost::asio::post(stream.get_executor(),
                    boost::beast::bind_front_handler(std::forward<TeardownHandler>(handler),
                                                     boost::system::error_code{}));
}

} // namespace platform::detail
