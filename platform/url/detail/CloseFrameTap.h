#pragma once

#include "platform/url/detail/CloseFrameScanner.h"

#include <boost/asio/compose.hpp>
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
};

/// The closing handshake's end of the transport is the wrapped transport's.
template <typename Next, typename TeardownHandler>
void async_teardown(boost::beast::role_type role, CloseFrameTap<Next>& stream,
                    TeardownHandler&& handler) {
  using boost::beast::websocket::async_teardown;
  async_teardown(role, stream.next_layer(), std::forward<TeardownHandler>(handler));
}

} // namespace platform::detail
