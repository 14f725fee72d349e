#include "network/TCPConnection.h"

#include "network/NetworkError.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <utility>

namespace platform {

namespace asio = boost::asio;

TCPConnection::TCPConnection(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}

TCPConnection::~TCPConnection() {
  boost::system::error_code ignored;
  socket_.close(ignored);
}

void TCPConnection::setStateUpdateHandler(StateHandler handler) {
  stateHandler_ = std::move(handler);
}

void TCPConnection::report(ConnectionState state, std::optional<Error> error) {
  asio::post(socket_.get_executor(), [self = shared_from_this(), state, error = std::move(error)] {
    if (auto handler = self->stateHandler_)
      handler(state, error);
  });
}

void TCPConnection::start(DispatchQueue& queue) {
  if (state_ != ConnectionState::setup)
    return;
  auto executor = queue.executor();
  if (socket_.get_executor() != executor) {
    // Rebind the accepted socket so that its completions run on the connection's queue.
    boost::system::error_code error;
    auto protocol = socket_.local_endpoint(error).protocol();
    asio::ip::tcp::socket rebound(executor);
    if (!error) {
      auto descriptor = socket_.release(error);
      if (!error)
        rebound.assign(protocol, descriptor, error);
    }
    socket_ = std::move(rebound);
    if (error) {
      fail(error);
      return;
    }
  }
  state_ = ConnectionState::ready;
  report(ConnectionState::ready);
}

void TCPConnection::fail(const boost::system::error_code& code) {
  if (state_ == ConnectionState::failed || state_ == ConnectionState::cancelled)
    return;
  state_ = ConnectionState::failed;
  boost::system::error_code ignored;
  socket_.close(ignored);
  report(ConnectionState::failed, networkError(code));
}

void TCPConnection::receive(std::size_t minimumIncompleteLength, std::size_t maximumLength,
                            ReceiveCompletion completion) {
  maximumLength = std::max<std::size_t>(maximumLength, 1);
  if (state_ == ConnectionState::failed || state_ == ConnectionState::cancelled) {
    asio::post(socket_.get_executor(), [completion = std::move(completion)] {
      completion({}, false, posixError(ECANCELED));
    });
    return;
  }
  if (readCapacity_ < maximumLength) {
    readBuffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(maximumLength);
    readCapacity_ = maximumLength;
  }
  asio::async_read(
      socket_, asio::buffer(readBuffer_.get(), maximumLength),
      asio::transfer_at_least(std::clamp<std::size_t>(minimumIncompleteLength, 1, maximumLength)),
      [self = shared_from_this(), completion = std::move(completion)](
          const boost::system::error_code& code, std::size_t length) {
        std::span<const std::uint8_t> content(self->readBuffer_.get(), length);
        if (!code) {
          completion(content, false, std::nullopt);
        } else if (code == asio::error::eof) {
          completion(content, true, std::nullopt);
        } else {
          completion(content, false, networkError(code));
          if (code != asio::error::operation_aborted)
            self->fail(code);
        }
      });
}

void TCPConnection::send(asio::const_buffer content, SendCompletion completion) {
  sends_.push_back(PendingSend{content, std::move(completion)});
  if (!writing_)
    writeNext();
}

void TCPConnection::writeNext() {
  if (sends_.empty())
    return;
  if (state_ == ConnectionState::failed || state_ == ConnectionState::cancelled) {
    // Nothing more can be written: every waiting send learns so.
    auto waiting = std::exchange(sends_, {});
    asio::post(socket_.get_executor(), [waiting = std::move(waiting)] {
      for (const auto& send : waiting)
        send.completion(posixError(ECANCELED));
    });
    return;
  }
  writing_ = true;
  asio::async_write(
      socket_, sends_.front().content,
      [self = shared_from_this()](const boost::system::error_code& code, std::size_t) {
        SendCompletion completion = std::move(self->sends_.front().completion);
        self->sends_.erase(self->sends_.begin());
        self->writing_ = false;
        if (code && code != asio::error::operation_aborted)
          self->fail(code);
        completion(code ? std::optional<Error>(networkError(code)) : std::nullopt);
        if (!self->writing_)
          self->writeNext();
      });
}

void TCPConnection::cancel() {
  if (state_ == ConnectionState::cancelled)
    return;
  state_ = ConnectionState::cancelled;
  boost::system::error_code ignored;
  socket_.close(ignored);
  report(ConnectionState::cancelled);
}

} // namespace platform
