#include "modules/web-server/HTTPClient.h"

#include "modules/web-server/FileReply.h"
#include "modules/web-server/RequestHeader.h"
#include "platform/dispatch/DispatchPrecondition.h"

#include <algorithm>
#include <utility>
#include <variant>

namespace velnor::web {

using platform::ConnectionState;
using platform::DispatchClock;
using platform::dispatchPrecondition;

namespace {

/// Most bytes taken in one read while dropping what a refused client still sends.
constexpr std::size_t kDiscardReadLength = 65536;

} // namespace

HTTPClient::HTTPClient(std::shared_ptr<platform::TCPConnection> connection,
                       std::shared_ptr<const std::filesystem::path> folder,
                       std::shared_ptr<platform::DispatchQueue> queue,
                       std::function<void()> onClose)
    : connection_(std::move(connection)), root_(std::move(folder)), queue_(std::move(queue)),
      onClose_(std::move(onClose)), timer_(*queue_) {}

void HTTPClient::start() {
  dispatchPrecondition(*queue_);
  connection_->start(*queue_);
  // Set once started: the handler ignores the ready state, which then needs no report, and
  // nothing can fail or cancel the connection before this task ends.
  connection_->setStateUpdateHandler(
      [weak = weak_from_this()](ConnectionState state, const std::optional<platform::Error>&) {
        if (state != ConnectionState::failed && state != ConnectionState::cancelled)
          return;
        if (auto self = weak.lock())
          self->close();
      });
  receiveHeader();
}

void HTTPClient::close() {
  dispatchPrecondition(*queue_);
  if (closed_)
    return;
  closed_ = true;
  timer_.stop();
  file_.reset();
  connection_->setStateUpdateHandler(nullptr);
  connection_->cancel();
  // The callback removes this client from the server's table; callers hold it meanwhile.
  if (auto onClose = std::exchange(onClose_, nullptr))
    onClose();
}

void HTTPClient::refreshTimeout() {
  closeAt(DispatchClock::now() + kIdleTimeout);
}

void HTTPClient::closeAt(DispatchClock::time_point deadline) {
  // The deadline moves with every read and send; the one timer in flight looks at it when it
  // fires and waits again for the rest, rather than being replaced each time. Only a deadline
  // earlier than the timer's (lingering) re-arms it.
  deadline_ = deadline;
  if (timer_.isRunning() && deadline < timerDue_)
    armTimer(deadline);
}

void HTTPClient::watchDeadline() {
  // The timer matters only while the connection waits for the network. A read or send that the
  // system served at once has its completion queued already, and that runs before any timer
  // could; so most requests, read and answered without a wait, never arm it.
  if (connection_->isWaiting() && (!timer_.isRunning() || deadline_ < timerDue_))
    armTimer(deadline_);
}

void HTTPClient::armTimer(DispatchClock::time_point due) {
  timerDue_ = due;
  timer_.startAt(due, [weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self || self->closed_)
      return;
    if (DispatchClock::now() < self->deadline_)
      self->armTimer(self->deadline_);
    else
      self->close();
  });
}

void HTTPClient::receiveHeader() {
  dispatchPrecondition(*queue_);
  // Until the first byte arrives each read may wait the idle time. From then on the deadline
  // stays where that byte set it: the whole header must arrive within kHeaderTimeout, so a
  // client that trickles its header cannot hold the connection (one of the 32) for ever.
  if (!headerStarted_) {
    headerStarted_ = !header_.empty();
    closeAt(DispatchClock::now() + (headerStarted_ ? kHeaderTimeout : kIdleTimeout));
  }
  connection_->receive(
      1, kMaximumReadLength,
      [weak = weak_from_this()](std::span<const std::uint8_t> content, bool isComplete,
                                const std::optional<platform::Error>& error) {
        auto self = weak.lock();
        if (!self || self->closed_)
          return;
        dispatchPrecondition(*self->queue_);
        self->header_.append(reinterpret_cast<const char*>(content.data()), content.size());
        auto scan = scanRequestHeader(self->header_);
        if (scan.status == HeaderScan::Status::tooLarge) {
          self->respond(status::headerFieldsTooLarge, {}, false, &HTTPClient::lingerThenClose);
          return;
        }
        if (scan.status == HeaderScan::Status::complete) {
          self->serve(scan.text);
          return;
        }
        if (isComplete || error) {
          self->close();
          return;
        }
        self->receiveHeader();
      });
  watchDeadline();
}

void HTTPClient::serve(std::string_view header) {
  dispatchPrecondition(*queue_);
  auto outcome = routeRequest(header, *root_);
  if (auto* reply = std::get_if<StatusReply>(&outcome))
    respond(reply->status, std::move(reply->fields), reply->head);
  else
    replyWithFile(std::get<FileRequest>(outcome));
}

void HTTPClient::respond(HTTPStatus status, HeaderFields fields, bool head, Continuation then) {
  respond(makeStatusReply(status, std::move(fields), head), then);
}

void HTTPClient::respond(std::string reply, Continuation then) {
  reply_ = std::move(reply);
  {
    // The reply is the last thing sent: the end of the stream leaves with it.
    platform::TCPConnection::Batch batch(*connection_);
    send(boost::asio::buffer(reply_), then);
    connection_->finishSending();
  }
  if (then == &HTTPClient::close)
    closeOnceSent();
  if (!closed_)
    watchDeadline();
}

void HTTPClient::closeOnceSent() {
  // When the system took the whole reply at once, the client has it and its end already: the
  // connection closes now rather than when the send's completion comes round on the queue
  // (which then finds it closed), so its place is free for the next client at once.
  if (!connection_->isSending())
    close();
}

void HTTPClient::lingerThenClose() {
  dispatchPrecondition(*queue_);
  // The client may still be sending the rest of its header. Closing with its bytes unread would
  // make the system reset the connection, and a client busy sending would see the reset instead
  // of the reply. So the sending side has ended with the reply (the client reads the reply and
  // the end of it), and what still comes is read and dropped until the client ends too, or for
  // a bounded time and amount, before the connection closes.
  closeAt(DispatchClock::now() + kLingerTime);
  discardIncoming();
}

void HTTPClient::discardIncoming() {
  dispatchPrecondition(*queue_);
  connection_->receive(1, kDiscardReadLength,
                       [weak = weak_from_this()](std::span<const std::uint8_t> content,
                                                 bool isComplete,
                                                 const std::optional<platform::Error>& error) {
                         auto self = weak.lock();
                         if (!self || self->closed_)
                           return;
                         self->discarded_ += static_cast<std::int64_t>(content.size());
                         if (isComplete || error || self->discarded_ > kLingerLimit)
                           self->close();
                         else
                           self->discardIncoming();
                       });
  watchDeadline();
}

void HTTPClient::replyWithFile(const FileRequest& request) {
  auto plan = planFileReply(request);
  if (auto* reply = std::get_if<StatusReply>(&plan)) {
    respond(reply->status, std::move(reply->fields), reply->head);
    return;
  }
  auto& header = std::get<FileReplyHeader>(plan);
  remaining_ = header.length;
  if (!request.head) {
    file_ = request.opened ? std::optional<FileHandle>(std::in_place, request.opened)
                           : FileHandle::openForReading(request.file);
    if (!file_) {
      respond(status::internalServerError);
      return;
    }
    if (!file_->seek(header.first)) {
      respond(status::internalServerError);
      return;
    }
  }
  reply_ = makeHeaders(header.status.code, header.status.reason, header.fields);
  if (!request.head && remaining_ > 0 && remaining_ <= kPieceLength) {
    // A body of one piece is read now, behind its header: one write sends both, with the end of
    // the stream, in one segment when it fits. A file that shrank since it was looked at gives
    // fewer bytes, and the reply ends early, as a piece read short ends it.
    file_->readAppending(reply_, static_cast<std::size_t>(remaining_));
    file_.reset();
    remaining_ = 0;
    respond(std::move(reply_));
    return;
  }
  // Header, body and the end of the stream are queued together and leave together: a small
  // reply is one segment.
  {
    platform::TCPConnection::Batch batch(*connection_);
    if (request.head || remaining_ <= 0) {
      send(boost::asio::buffer(reply_), &HTTPClient::close);
    } else {
      // A failed header fails the connection, and with it the body's send, which closes.
      refreshTimeout();
      connection_->send(boost::asio::buffer(reply_), nullptr);
      sendFileChunk();
    }
    connection_->finishSending();
  }
  closeOnceSent();
  if (!closed_)
    watchDeadline();
}

void HTTPClient::sendFileChunk() {
  dispatchPrecondition(*queue_);
  if (closed_ || remaining_ <= 0 || !file_) {
    close();
    return;
  }
  // The rest of the body goes as one region of the file: the system reads it from the page
  // cache as the socket takes it, so nothing of it is held here however large the file, and
  // the socket gets as much as it can take per call instead of 65536 bytes per trip through
  // the queue. The idle deadline still moves as each piece of kPieceLength bytes starts: a
  // client that stops reading is cut off 30 s after the socket last took a whole piece.
  const auto length = static_cast<std::size_t>(remaining_);
  bodyPiece_ = 0;
  auto body = file_->read(length);
  if (!body || body->length == 0) {
    close();
    return;
  }
  refreshTimeout();
  connection_->send(std::move(*body), continueWith(&HTTPClient::sendFileChunk),
                    // The client outlives the send: its completion holds it.
                    [this, length](std::size_t written) { bodyTaken(length, written); });
}

void HTTPClient::bodyTaken(std::size_t length, std::size_t written) {
  remaining_ = static_cast<std::int64_t>(length - written);
  const std::size_t started = written / static_cast<std::size_t>(kPieceLength);
  if (written < length && started != bodyPiece_) {
    bodyPiece_ = started;
    refreshTimeout();
  }
}

platform::TCPConnection::SendCompletion HTTPClient::continueWith(Continuation next) {
  return [self = shared_from_this(), next](const std::optional<platform::Error>& error) {
    dispatchPrecondition(*self->queue_);
    if (self->closed_)
      return;
    if (error) {
      self->close();
      return;
    }
    (self.get()->*next)();
    if (!self->closed_)
      self->watchDeadline();
  };
}

void HTTPClient::send(boost::asio::const_buffer bytes, Continuation next) {
  if (closed_)
    return;
  refreshTimeout();
  connection_->send(bytes, continueWith(next));
}

} // namespace velnor::web
