#include "modules/web-server/HTTPClient.h"

#include "modules/web-server/FileReply.h"
#include "modules/web-server/RequestHeader.h"

#include <algorithm>
#include <utility>
#include <variant>

namespace velnor::web {

using platform::ConnectionState;

HTTPClient::HTTPClient(std::shared_ptr<platform::TCPConnection> connection,
                       std::filesystem::path folder, std::shared_ptr<platform::DispatchQueue> queue,
                       std::function<void()> onClose)
    : connection_(std::move(connection)), root_(std::move(folder)), queue_(std::move(queue)),
      onClose_(std::move(onClose)) {}

void HTTPClient::start() {
  connection_->setStateUpdateHandler(
      [weak = weak_from_this()](ConnectionState state, const std::optional<platform::Error>&) {
        if (state != ConnectionState::failed && state != ConnectionState::cancelled)
          return;
        if (auto self = weak.lock())
          self->close();
      });
  connection_->start(*queue_);
  receiveHeader();
}

void HTTPClient::close() {
  if (closed_)
    return;
  closed_ = true;
  if (timeout_) {
    timeout_->cancel();
    timeout_.reset();
  }
  file_.reset();
  connection_->setStateUpdateHandler(nullptr);
  connection_->cancel();
  // The callback removes this client from the server's table; callers hold it meanwhile.
  if (auto onClose = std::exchange(onClose_, nullptr))
    onClose();
}

void HTTPClient::refreshTimeout() {
  // The idle deadline moves with every read and send; the one timer in flight looks at it when it
  // fires and waits again for the rest, rather than being replaced each time.
  idleDeadline_ = platform::DispatchClock::now() + kIdleTimeout;
  if (!timeout_)
    armTimeout(kIdleTimeout);
}

void HTTPClient::armTimeout(platform::DispatchClock::duration delay) {
  timeout_ = queue_->asyncAfter(delay, [weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self || self->closed_)
      return;
    const auto now = platform::DispatchClock::now();
    if (now < self->idleDeadline_)
      self->armTimeout(self->idleDeadline_ - now);
    else
      self->close();
  });
}

void HTTPClient::receiveHeader() {
  refreshTimeout();
  connection_->receive(
      1, kMaximumReadLength,
      [weak = weak_from_this()](std::span<const std::uint8_t> content, bool isComplete,
                                const std::optional<platform::Error>& error) {
        auto self = weak.lock();
        if (!self || self->closed_)
          return;
        self->header_.append(reinterpret_cast<const char*>(content.data()), content.size());
        auto scan = scanRequestHeader(self->header_);
        if (scan.status == HeaderScan::Status::tooLarge) {
          self->respond(status::headerFieldsTooLarge);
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
}

void HTTPClient::serve(std::string_view header) {
  auto outcome = routeRequest(header, root_);
  if (auto* reply = std::get_if<StatusReply>(&outcome))
    respond(reply->status, std::move(reply->fields), reply->head);
  else
    replyWithFile(std::get<FileRequest>(outcome));
}

void HTTPClient::respond(HTTPStatus status, HeaderFields fields, bool head) {
  reply_ = makeStatusReply(status, std::move(fields), head);
  send(boost::asio::buffer(reply_), &HTTPClient::close);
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
    file_ = FileHandle::openForReading(request.file);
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
  send(boost::asio::buffer(reply_), request.head ? &HTTPClient::close : &HTTPClient::sendFileChunk);
}

void HTTPClient::sendFileChunk() {
  if (closed_ || remaining_ <= 0 || !file_) {
    close();
    return;
  }
  auto piece = file_->read(static_cast<std::size_t>(std::min(remaining_, kPieceLength)));
  if (!piece || piece->length == 0) {
    close(); // The file shrank: the body ends short of what the header announced.
    return;
  }
  remaining_ -= static_cast<std::int64_t>(piece->length);
  send(std::move(*piece), &HTTPClient::sendFileChunk);
}

platform::TCPConnection::SendCompletion HTTPClient::continueWith(Continuation next) {
  return [self = shared_from_this(), next](const std::optional<platform::Error>& error) {
    if (self->closed_)
      return;
    if (error)
      self->close();
    else
      (self.get()->*next)();
  };
}

void HTTPClient::send(boost::asio::const_buffer bytes, Continuation next) {
  if (closed_)
    return;
  refreshTimeout();
  connection_->send(bytes, continueWith(next));
}

void HTTPClient::send(platform::FileRegion piece, Continuation next) {
  if (closed_)
    return;
  refreshTimeout();
  connection_->send(std::move(piece), continueWith(next));
}

} // namespace velnor::web
