#pragma once

#include "dispatch/DispatchQueue.h"
#include "foundation/Error.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace platform {

enum class ConnectionState { setup, preparing, ready, waiting, failed, cancelled };

/// A TCP connection handed out by a `TCPListener`.
///
/// It is started on a dispatch queue; from then on its state handler and every completion run on
/// that queue, and its operations are called there too (before `start`, on the queue of the
/// listener that accepted it). Completions run once each, also when the connection is cancelled
/// (with the POSIX error ECANCELED).
class TCPConnection : public std::enable_shared_from_this<TCPConnection> {
public:
  using StateHandler = std::function<void(ConnectionState, const std::optional<Error>&)>;
  /// Received bytes (valid only during the call; empty for none), whether the peer has finished
  /// sending, and the error that ended the receive.
  using ReceiveCompletion = std::function<void(std::span<const std::uint8_t> content,
                                               bool isComplete, const std::optional<Error>&)>;
  using SendCompletion = std::function<void(const std::optional<Error>&)>;

  /// Wraps an accepted socket; the listener does this.
  explicit TCPConnection(boost::asio::ip::tcp::socket socket);
  ~TCPConnection();
  TCPConnection(const TCPConnection&) = delete;
  TCPConnection& operator=(const TCPConnection&) = delete;

  /// Sets the state handler, or clears it with nullptr.
  void setStateUpdateHandler(StateHandler handler);
  /// Binds the connection to `queue` and reports it ready there.
  void start(DispatchQueue& queue);
  /// Receives at least `minimumIncompleteLength` (unless the peer finishes first) and at most
  /// `maximumLength` bytes.
  void receive(std::size_t minimumIncompleteLength, std::size_t maximumLength,
               ReceiveCompletion completion);
  /// Writes `content` whole; the completion runs once the bytes are handed to the system. The
  /// bytes must stay valid until then. Sends are written one after another in call order.
  void send(boost::asio::const_buffer content, SendCompletion completion);
  /// Closes the connection at once; operations in flight complete with ECANCELED and the state
  /// handler, if still set, is told `cancelled`.
  void cancel();

  ConnectionState state() const { return state_; }

private:
  struct PendingSend {
    boost::asio::const_buffer content;
    SendCompletion completion;
  };

  void report(ConnectionState state, std::optional<Error> error = std::nullopt);
  void fail(const boost::system::error_code& code);
  void writeNext();

  boost::asio::ip::tcp::socket socket_;
  StateHandler stateHandler_;
  ConnectionState state_ = ConnectionState::setup;
  std::unique_ptr<std::uint8_t[]> readBuffer_;
  std::size_t readCapacity_ = 0;
  std::vector<PendingSend> sends_;
  bool writing_ = false;
};

} // namespace platform
