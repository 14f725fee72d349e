#pragma once

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Error.h"
#include "platform/network/ListenerParameters.h"
#include "platform/network/TCPConnection.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace platform {

enum class ListenerState { setup, waiting, ready, failed, cancelled };

/// A TCP listener on a local endpoint.
///
/// Started on a dispatch queue, it reports its states (setup, then ready once it listens, or
/// failed with the bind or listen error; waiting and failed may also come later) and hands every
/// accepted connection to the new-connection handler, all on that queue. Its operations are
/// called on that queue too (or before `start`). It accepts until it is cancelled, fails, or is
/// destroyed.
class TCPListener : public std::enable_shared_from_this<TCPListener> {
public:
  using StateHandler = std::function<void(ListenerState, const std::optional<Error>&)>;
  using NewConnectionHandler = std::function<void(std::shared_ptr<TCPConnection>)>;

  /// A listener for `parameters`. Throws `ErrorException` when they cannot describe a local
  /// endpoint (a host that is no IP address).
  static std::shared_ptr<TCPListener> create(ListenerParameters parameters);

  ~TCPListener();
  TCPListener(const TCPListener&) = delete;
  TCPListener& operator=(const TCPListener&) = delete;

  /// Sets a handler, or clears it with nullptr.
  void setStateUpdateHandler(StateHandler handler);
  void setNewConnectionHandler(NewConnectionHandler handler);

  /// Binds and listens on `queue`; the outcome arrives through the state handler.
  void start(DispatchQueue& queue);
  /// Stops listening at once; the state handler, if still set, is told `cancelled`.
  void cancel();

  ListenerState state() const { return state_; }
  /// The port it listens on, once ready.
  std::optional<std::uint16_t> port() const { return port_; }

private:
  friend class TCPListenerTesting;
  struct Token {};

public:
  TCPListener(Token, ListenerParameters parameters, boost::asio::ip::address address);

private:
  void listen();
  void accept();
  void retryAcceptLater();
  void closeAcceptor();
  void report(ListenerState state, std::optional<Error> error = std::nullopt);
  /// Delivers `state` as the network reported it; failed and cancelled also stop the listener.
  void deliver(ListenerState state, std::optional<Error> error);

  ListenerParameters parameters_;
  boost::asio::ip::address address_;
  std::optional<boost::asio::any_io_executor> executor_;
  std::optional<boost::asio::ip::tcp::acceptor> acceptor_;
  std::optional<boost::asio::steady_timer> retryTimer_;
  StateHandler stateHandler_;
  /// Shared, so that a call holds it cheaply while the handler may replace itself.
  std::shared_ptr<const NewConnectionHandler> newConnectionHandler_;
  ListenerState state_ = ListenerState::setup;
  std::optional<std::uint16_t> port_;
  bool started_ = false;
};

} // namespace platform
