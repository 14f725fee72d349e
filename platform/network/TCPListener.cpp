/*
 * Creates listeners and, once started on a queue, binds and listens there, then takes connections
 * with non-blocking `accept4` in batches of at most 16. When the backlog is empty it waits for the
 * acceptor to become readable; when descriptors or memory run short it retries after a timer.
 * `deliver` calls the state handler at once, while `report` posts the call to the queue. A
 * mutex-guarded, process-wide test seam can make creation throw, hold a started listener at setup
 * until a test reports ready, and remember the last started listener.
 */
#include "platform/network/TCPListener.h"

#include "platform/network/NetworkError.h"
#include "platform/network/TCPListenerTesting.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <sys/socket.h>
#include <utility>

namespace platform {

namespace asio = boost::asio;

namespace {

/// What tests asked of listeners created or started from now on.
struct TestSeam {
  // Guards every field below, since `create` and `start` read them while the testing calls write
  // them.
  std::mutex mutex;
  std::optional<Error> creationFailure;
  bool holdStart = false;
  // Weak, so the seam never keeps a listener alive; `lastStarted` yields null once it is gone.
  std::weak_ptr<TCPListener> lastStarted;
};

TestSeam& testSeam() {
  static TestSeam seam;
  return seam;
}

/// Accept errors that concern one connection or a momentary shortage, not the listener.
bool isTransientAcceptError(const boost::system::error_code& code) {
  // Only errno codes are judged; a code of any other category fails the listener.
  if (code.category() != boost::system::system_category())
    return false;
  // In `accept`, ECONNABORTED and EINTR go straight on to the next accept, and the other codes
  // here wait `acceptRetryDelay`.
  switch (code.value()) {
  case ECONNABORTED:
  case EPROTO:
  case EPERM:
  case EMFILE:
  case ENFILE:
  case ENOBUFS:
  case ENOMEM:
  case EAGAIN:
  case EINTR:
    return true;
  default:
    return false;
  }
}

/// How long the listener waits before accepting again after running short of descriptors or
/// memory, so that it does not spin while connections are refused.
constexpr std::chrono::milliseconds acceptRetryDelay{50};

/// Connections taken in one go before other work on the queue gets its turn.
constexpr int acceptBatch = 16;

} // namespace

std::shared_ptr<TCPListener> TCPListener::create(ListenerParameters parameters) {
  {
    auto& seam = testSeam();
    std::lock_guard lock(seam.mutex);
    if (seam.creationFailure)
      throw ErrorException(*seam.creationFailure);
  }
  boost::system::error_code error;
  // Only numeric IPv4 or IPv6 text parses; a host name fails and is reported as EINVAL, not as the
  // parse error.
  auto address = asio::ip::make_address(parameters.requiredLocalHost, error);
  if (error)
    throw ErrorException(posixError(EINVAL));
  // `Token` is private, so only `create` can name it, yet `make_shared` can still reach the public
  // constructor.
  return std::make_shared<TCPListener>(Token{}, std::move(parameters), address);
}

TCPListener::TCPListener(Token, ListenerParameters parameters, asio::ip::address address)
    : parameters_(std::move(parameters)), address_(address) {}

TCPListener::~TCPListener() {
  closeAcceptor();
}

void TCPListener::setStateUpdateHandler(StateHandler handler) {
  stateHandler_ = std::move(handler);
}

void TCPListener::setNewConnectionHandler(NewConnectionHandler handler) {
  newConnectionHandler_ =
      handler ? std::make_shared<const NewConnectionHandler>(std::move(handler)) : nullptr;
}

void TCPListener::start(DispatchQueue& queue) {
  if (started_)
    return;
  started_ = true;
  executor_ = queue.executor();
  bool hold = false;
  {
    auto& seam = testSeam();
    std::lock_guard lock(seam.mutex);
    hold = seam.holdStart;
    seam.lastStarted = weak_from_this();
  }
  // Posting keeps the setup report out of `start`, so a handler set right after `start` still
  // hears it.
  asio::post(*executor_, [self = shared_from_this(), hold] {
    if (self->state_ != ListenerState::setup)
      return; // Cancelled before it began.
    self->deliver(ListenerState::setup, std::nullopt);
    // A held listener stays at setup until a test delivers ready, which reaches `listen` through
    // `deliver`.
    if (!hold)
      self->listen();
  });
}

// Each step runs only if every earlier one succeeded; with port 0, the system picks the port and
// `local_endpoint` reads it back.
void TCPListener::listen() {
  const asio::ip::tcp::endpoint endpoint(address_, parameters_.requiredLocalPort);
  boost::system::error_code error;
  acceptor_.emplace(*executor_);
  acceptor_->open(endpoint.protocol(), error);
  if (!error && parameters_.allowLocalEndpointReuse)
    acceptor_->set_option(asio::socket_base::reuse_address(true), error);
  if (!error)
    acceptor_->bind(endpoint, error);
  if (!error)
    acceptor_->listen(asio::socket_base::max_listen_connections, error);
  // A non-blocking acceptor makes `accept4` return EAGAIN on an empty backlog instead of stopping
  // the queue.
  if (!error)
    acceptor_->non_blocking(true, error);
  if (!error)
    port_ = acceptor_->local_endpoint(error).port();
  if (error) {
    deliver(ListenerState::failed, networkError(error));
    return;
  }
  // Keeps the listener alive in case the handler drops the last reference to it.
  auto self = shared_from_this();
  state_ = ListenerState::ready;
  if (auto handler = stateHandler_)
    handler(ListenerState::ready, std::nullopt);
  // The handler may have cancelled the listener, so accepting starts only if it is still ready.
  if (state_ == ListenerState::ready)
    accept();
}

void TCPListener::accept() {
  // Connections are taken on the listener's queue with non-blocking accepts, a bounded batch at a
  // time; the network thread only reports when more are waiting.
  for (int taken = 0; taken < acceptBatch; ++taken) {
    // Rechecked each turn, because the new-connection handler may cancel the listener.
    if (!acceptor_ || state_ == ListenerState::failed || state_ == ListenerState::cancelled)
      return;
    int socket =
        ::accept4(acceptor_->native_handle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    boost::system::error_code error;
    if (socket < 0)
      error = boost::system::error_code(errno, boost::system::system_category());
    // A successful accept leaves `error` at zero, so only failures match here. The wait holds only
    // a weak pointer, so it never keeps the listener alive.
    if (error.value() == EAGAIN || error.value() == EWOULDBLOCK) {
      acceptor_->async_wait(asio::socket_base::wait_read,
                            asio::bind_executor(*executor_, [weak = weak_from_this()](
                                                                const boost::system::error_code&) {
                              if (auto self = weak.lock())
                                self->accept();
                            }));
      return;
    }
    if (error) {
      // For example, EMFILE retries after 50 ms, ECONNABORTED takes the next connection and still
      // counts toward the batch, and EBADF fails the listener.
      if (!isTransientAcceptError(error))
        deliver(ListenerState::failed, networkError(error));
      else if (error.value() == ECONNABORTED || error.value() == EINTR)
        continue;
      else
        retryAcceptLater();
      return;
    }
    auto connection = std::make_shared<TCPConnection>(socket, *executor_);
    // The copied pointer keeps the handler alive even if it replaces itself while running.
    if (auto handler = newConnectionHandler_)
      (*handler)(std::move(connection));
    else
      connection->cancel();
  }
  // After 16 connections the rest of the backlog waits behind other work on the queue.
  asio::post(*executor_, [weak = weak_from_this()] {
    if (auto self = weak.lock())
      self->accept();
  });
}

void TCPListener::retryAcceptLater() {
  if (!retryTimer_)
    retryTimer_.emplace(*executor_);
  // Resetting the expiry aborts any wait still pending, whose handler then sees an error and does
  // nothing.
  retryTimer_->expires_after(acceptRetryDelay);
  retryTimer_->async_wait(asio::bind_executor(
      *executor_, [weak = weak_from_this()](const boost::system::error_code& error) {
        auto self = weak.lock();
        // Cancellation or failure may come during the delay, so accepting resumes only while ready
        // or waiting.
        if (!error && self && self->acceptor_ &&
            (self->state_ == ListenerState::ready || self->state_ == ListenerState::waiting))
          self->accept();
      }));
}

void TCPListener::closeAcceptor() {
  if (retryTimer_)
    retryTimer_->cancel();
  if (acceptor_) {
    boost::system::error_code ignored;
    acceptor_->close(ignored);
  }
}

void TCPListener::cancel() {
  if (state_ == ListenerState::cancelled)
    return;
  // A failed listener can still be cancelled. One never started has no queue, so nothing is
  // reported.
  state_ = ListenerState::cancelled;
  closeAcceptor();
  if (executor_)
    report(ListenerState::cancelled);
}

void TCPListener::report(ListenerState state, std::optional<Error> error) {
  // The handler is read when the task runs, so one cleared in between hears nothing.
  asio::post(*executor_, [self = shared_from_this(), state, error = std::move(error)] {
    if (auto handler = self->stateHandler_)
      handler(state, error);
  });
}

void TCPListener::deliver(ListenerState state, std::optional<Error> error) {
  auto self = shared_from_this();
  switch (state) {
  case ListenerState::failed:
  case ListenerState::cancelled:
    // Failed and cancelled are final: after either, any later final state is dropped.
    if (state_ == ListenerState::failed || state_ == ListenerState::cancelled)
      return;
    closeAcceptor();
    break;
  case ListenerState::ready:
    // Without an acceptor, the start was held; `listen` does the reporting itself.
    if (!acceptor_) {
      listen(); // A held start goes ahead now.
      return;
    }
    break;
  case ListenerState::setup:
  case ListenerState::waiting:
    break;
  }
  state_ = state;
  if (auto handler = stateHandler_)
    handler(state, error);
}

// Test seam

void TCPListenerTesting::failCreation(std::optional<Error> error) {
  auto& seam = testSeam();
  std::lock_guard lock(seam.mutex);
  seam.creationFailure = std::move(error);
}

void TCPListenerTesting::holdStart(bool hold) {
  auto& seam = testSeam();
  std::lock_guard lock(seam.mutex);
  seam.holdStart = hold;
}

std::shared_ptr<TCPListener> TCPListenerTesting::lastStarted() {
  auto& seam = testSeam();
  std::lock_guard lock(seam.mutex);
  return seam.lastStarted.lock();
}

void TCPListenerTesting::report(const std::shared_ptr<TCPListener>& listener, ListenerState state,
                                std::optional<Error> error) {
  // A listener never started has no queue to report on.
  if (!listener || !listener->executor_)
    return;
  asio::post(*listener->executor_, [listener, state, error = std::move(error)]() mutable {
    // Checked when the task runs, since the listener may have ended after the post.
    if (listener->state_ == ListenerState::failed || listener->state_ == ListenerState::cancelled)
      return;
    listener->deliver(state, std::move(error));
  });
}

void TCPListenerTesting::reset() {
  auto& seam = testSeam();
  std::lock_guard lock(seam.mutex);
  seam.creationFailure.reset();
  seam.holdStart = false;
  seam.lastStarted.reset();
}

} // namespace platform
