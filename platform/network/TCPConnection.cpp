#include "platform/network/TCPConnection.h"

#include "platform/foundation/BrokenPipeSignal.h"
#include "platform/network/NetworkError.h"

#include <algorithm>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace platform {

namespace asio = boost::asio;

namespace {

boost::system::error_code lastError() {
  return {errno, boost::system::system_category()};
}

bool wouldBlock(const boost::system::error_code& error) {
  return error.value() == EAGAIN || error.value() == EWOULDBLOCK;
}

} // namespace

TCPConnection::TCPConnection(int socket, asio::any_io_executor queue)
    : socket_(socket), queue_(std::move(queue)) {
  // `sendfile` takes no MSG_NOSIGNAL: a peer that has gone must fail the send, not end the process.
  ignoreBrokenPipeSignal();
}

TCPConnection::~TCPConnection() {
  closeSocket();
}

void TCPConnection::closeSocket() {
  if (waiter_) {
    boost::system::error_code ignored;
    waiter_->cancel(ignored);
    waiter_->release();
    waiter_.reset();
  }
  if (socket_ >= 0)
    ::close(socket_);
  socket_ = -1;
}

void TCPConnection::waitFor(asio::posix::descriptor_base::wait_type type,
                            void (TCPConnection::*then)()) {
  if (!waiter_) {
    boost::system::error_code error;
    waiter_.emplace(queue_);
    waiter_->assign(socket_, error);
    if (error) {
      waiter_->release();
      waiter_.reset();
      return fail(error);
    }
  }
  waiter_->async_wait(type, asio::bind_executor(queue_, [self = shared_from_this(),
                                                         then](const boost::system::error_code&) {
                        (self.get()->*then)();
                      }));
}

void TCPConnection::setStateUpdateHandler(StateHandler handler) {
  stateHandler_ = std::move(handler);
}

void TCPConnection::report(ConnectionState state, std::optional<Error> error) {
  if (!stateHandler_)
    return; // Nobody to tell; a handler set later hears of later changes.
  post([self = shared_from_this(), state, error = std::move(error)] {
    if (auto handler = self->stateHandler_)
      handler(state, error);
  });
}

void TCPConnection::start(DispatchQueue& queue) {
  if (state_ != ConnectionState::setup)
    return;
  queue_ = queue.executor();
  state_ = ConnectionState::ready;
  report(ConnectionState::ready);
}

void TCPConnection::fail(const boost::system::error_code& code) {
  if (isOver())
    return;
  state_ = ConnectionState::failed;
  closeSocket();
  auto error = networkError(code);
  abandonOperations(error);
  report(ConnectionState::failed, error);
}

void TCPConnection::cancel() {
  if (state_ == ConnectionState::cancelled)
    return;
  const bool wasFailed = state_ == ConnectionState::failed;
  state_ = ConnectionState::cancelled;
  closeSocket();
  if (isWaiting())
    abandonOperations(posixError(ECANCELED));
  if (!wasFailed && stateHandler_) // A handler cleared before the cancel hears nothing.
    report(ConnectionState::cancelled);
}

void TCPConnection::abandonOperations(const Error& error) {
  if (receiving_)
    post(
        [completion = std::exchange(receiving_, nullptr), error] { completion({}, false, error); });
  auto sends = std::exchange(sends_, {});
  if (!sends.empty())
    post([sends = std::move(sends), error] {
      for (const auto& send : sends)
        if (send.completion)
          send.completion(error);
    });
}

void TCPConnection::receive(std::size_t minimumIncompleteLength, std::size_t maximumLength,
                            ReceiveCompletion completion) {
  if (isOver() || receiving_) {
    post([completion = std::move(completion)] { completion({}, false, posixError(ECANCELED)); });
    return;
  }
  receiveMaximum_ = std::max<std::size_t>(maximumLength, 1);
  receiveMinimum_ = std::clamp<std::size_t>(minimumIncompleteLength, 1, receiveMaximum_);
  received_ = 0;
  readData_.clear();
  receiving_ = std::move(completion);
  readNow();
}

void TCPConnection::readNow() {
  waitingToRead_ = false;
  // Bytes land in a buffer of the running thread and only what arrived is kept: requests are
  // small, and a large buffer per connection would cost more than the copy.
  thread_local std::vector<std::uint8_t> scratch;
  if (scratch.size() < receiveMaximum_)
    scratch.resize(receiveMaximum_);
  while (receiving_ && !isOver()) {
    ssize_t length = ::recv(socket_, scratch.data(), receiveMaximum_ - received_, 0);
    if (length < 0) {
      auto error = lastError();
      if (error.value() == EINTR)
        continue;
      if (wouldBlock(error)) {
        if (!waitingToRead_) {
          waitingToRead_ = true;
          waitFor(asio::posix::descriptor_base::wait_read, &TCPConnection::readNow);
        }
        return;
      }
      finishReceive(false, networkError(error));
      return fail(error);
    }
    if (length == 0)
      return finishReceive(true, std::nullopt);
    readData_.insert(readData_.end(), scratch.data(), scratch.data() + length);
    received_ = readData_.size();
    if (received_ >= receiveMinimum_)
      return finishReceive(false, std::nullopt);
  }
}

void TCPConnection::finishReceive(bool isComplete, std::optional<Error> error) {
  post([self = shared_from_this(), completion = std::exchange(receiving_, nullptr),
        length = received_, isComplete, error = std::move(error)] {
    completion({self->readData_.data(), length}, isComplete, error);
  });
}

void TCPConnection::send(asio::const_buffer content, SendCompletion completion) {
  enqueue(PendingSend{content, std::nullopt, std::move(completion), nullptr});
}

void TCPConnection::send(FileRegion content, SendCompletion completion, SendProgress progress) {
  enqueue(PendingSend{{}, std::move(content), std::move(completion), std::move(progress)});
}

void TCPConnection::finishSending() {
  enqueue(PendingSend{{}, std::nullopt, nullptr, nullptr, 0, /*endOfStream=*/true});
}

void TCPConnection::enqueue(PendingSend send) {
  sends_.push_back(std::move(send));
  if (isOver())
    return abandonOperations(posixError(ECANCELED));
  if (sends_.size() == 1 && batches_ == 0)
    writeNow();
}

void TCPConnection::writeQueued() {
  if (!sends_.empty() && !waitingToWrite_ && !isOver())
    writeNow();
}

TCPConnection::Written TCPConnection::writeFront(boost::system::error_code& error) {
  auto& front = sends_.front();
  // Something queued behind this send: its bytes may wait in the socket for what follows, so
  // that a header, a small body and the end of the stream leave in one segment.
  const bool more = sends_.size() > 1;
  if (front.endOfStream) {
    // Sends whatever the socket holds back together with the end of the stream.
    if (::shutdown(socket_, SHUT_WR) != 0)
      error = lastError();
    holding_ = false;
    return error ? Written::blocked : Written::all;
  }
  if (front.region)
    return writeRegion(front, more, error);
  return writeBytes(front, more, error);
}

TCPConnection::Written TCPConnection::writeBytes(PendingSend& front, bool more,
                                                 boost::system::error_code& error) {
  const int flags = MSG_NOSIGNAL | (more ? MSG_MORE : 0);
  holding_ = holding_ || more;
  while (front.bytes.size() > 0) {
    ssize_t length = ::send(socket_, front.bytes.data(), front.bytes.size(), flags);
    if (length < 0) {
      if (errno == EINTR)
        continue;
      error = lastError();
      return Written::blocked;
    }
    front.bytes += static_cast<std::size_t>(length);
  }
  return Written::all;
}

TCPConnection::Written TCPConnection::writeRegion(PendingSend& front, bool more,
                                                  boost::system::error_code& error) {
  auto& region = *front.region;
  // `sendfile` takes no MSG_MORE: the socket holds partial segments back itself while more is
  // queued, and lets them go with the end of the stream or once nothing follows.
  if (more && !corked_ && region.length > 0)
    setCorked(true);
  std::size_t slice = kRegionSlice;
  while (region.length > 0) {
    if (slice == 0)
      return Written::slice;
    off_t offset = region.offset;
    ssize_t length =
        ::sendfile(socket_, region.file->get(), &offset, std::min(region.length, slice));
    if (length < 0) {
      if (errno == EINTR)
        continue;
      error = lastError();
      return Written::blocked;
    }
    if (length == 0) { // The file ended before the region did.
      error = boost::system::error_code(EIO, boost::system::system_category());
      return Written::blocked;
    }
    const auto taken = static_cast<std::size_t>(length);
    region.offset += length;
    region.length -= taken;
    front.written += taken;
    slice -= taken;
    if (front.progress)
      front.progress(front.written);
  }
  return Written::all;
}

void TCPConnection::setCorked(bool corked) {
  // Uncorking also sends what a send marked MSG_MORE left waiting. A socket that refuses only
  // sends its segments as they come.
  int value = corked ? 1 : 0;
  if (::setsockopt(socket_, IPPROTO_TCP, TCP_CORK, &value, sizeof value) == 0)
    corked_ = corked;
  holding_ = corked;
}

void TCPConnection::writeNow() {
  waitingToWrite_ = false;
  while (!sends_.empty() && !isOver()) {
    boost::system::error_code error;
    switch (writeFront(error)) {
    case Written::all:
      if (auto completion = std::move(sends_.front().completion))
        post([completion = std::move(completion)] { completion(std::nullopt); });
      sends_.erase(sends_.begin());
      if (sends_.empty() && holding_)
        setCorked(false); // Nothing follows: what the socket held back goes now.
      continue;
    case Written::slice:
      // The rest comes after what else is queued; meanwhile this counts as waiting to write,
      // so that no other call starts writing.
      waitingToWrite_ = true;
      post([self = shared_from_this()] { self->writeNow(); });
      return;
    case Written::blocked:
      break;
    }
    if (wouldBlock(error)) {
      if (!waitingToWrite_) {
        waitingToWrite_ = true;
        waitFor(asio::posix::descriptor_base::wait_write, &TCPConnection::writeNow);
      }
      return;
    }
    return fail(error);
  }
}

} // namespace platform
