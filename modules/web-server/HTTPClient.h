#pragma once

#include "modules/web-server/FileHandle.h"
#include "modules/web-server/HTTPReply.h"
#include "modules/web-server/RequestRouter.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/OneShotTimer.h"
#include "platform/network/TCPConnection.h"

#include <boost/asio/buffer.hpp>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velnor::web {

/// One accepted connection of the web server: reads one request header, answers it once (a
/// status reply; a file of one piece of 65536 bytes at most read into the reply; a larger file
/// sent straight from the file, its idle deadline counted in pieces) and closes. Everything runs on
/// the server's queue.
class HTTPClient : public std::enable_shared_from_this<HTTPClient> {
public:
  /// The idle deadline moves each time the system has taken this many more bytes of a body.
  static constexpr std::int64_t kPieceLength = 65536;
  /// A connection with no read or send started for this long is closed.
  static constexpr std::chrono::seconds kIdleTimeout{30};
  /// The whole request header must arrive within this time of its first byte.
  static constexpr std::chrono::seconds kHeaderTimeout{30};
  /// After refusing a header that is too large, how long and how much of what the client still
  /// sends is read and dropped before the connection closes.
  static constexpr std::chrono::seconds kLingerTime{5};
  static constexpr std::int64_t kLingerLimit = std::int64_t{16} << 20;

  /// Serves `connection` from `folder` (as `resolveServedFolder` gives it) on `queue`; `onClose`
  /// runs once, when the client closes.
  HTTPClient(std::shared_ptr<platform::TCPConnection> connection,
             std::shared_ptr<const std::filesystem::path> folder,
             std::shared_ptr<platform::DispatchQueue> queue, std::function<void()> onClose);
  HTTPClient(const HTTPClient&) = delete;
  HTTPClient& operator=(const HTTPClient&) = delete;

  /// Starts the connection and reads the request.
  void start();
  /// Ends the connection without a further reply; does nothing after the first call.
  void close();

private:
  using Continuation = void (HTTPClient::*)();

  void receiveHeader();
  void refreshTimeout();
  /// Makes the connection close at `deadline` unless it closes before.
  void closeAt(platform::DispatchClock::time_point deadline);
  /// Arms the timer for the deadline while the connection waits for the network.
  void watchDeadline();
  void armTimer(platform::DispatchClock::time_point due);
  void serve(std::string_view header);
  void respond(HTTPStatus status, HeaderFields fields = {}, bool head = false,
               Continuation then = &HTTPClient::close);
  /// Sends the whole `reply` and the end of the stream, then runs `then`.
  void respond(std::string reply, Continuation then = &HTTPClient::close);
  /// Closes when every byte of the reply has been written already.
  void closeOnceSent();
  void lingerThenClose();
  void discardIncoming();
  void replyWithFile(const FileRequest& request);
  void sendFileChunk();
  /// The system took `written` bytes of the body's `length`: the deadline moves with each piece.
  void bodyTaken(std::size_t length, std::size_t written);
  /// Writes the reply header or a status reply, then runs `next`; closes on failure.
  void send(boost::asio::const_buffer bytes, Continuation next);
  platform::TCPConnection::SendCompletion continueWith(Continuation next);

  std::shared_ptr<platform::TCPConnection> connection_;
  /// Shared by every connection of a listener: it never changes.
  std::shared_ptr<const std::filesystem::path> root_;
  std::shared_ptr<platform::DispatchQueue> queue_;
  std::function<void()> onClose_;
  std::string header_;
  std::optional<FileHandle> file_;
  std::int64_t remaining_ = 0;
  /// The piece of kPieceLength bytes of the body being sent.
  std::size_t bodyPiece_ = 0;
  bool closed_ = false;
  /// True from the first byte of the request on: the header's deadline is then fixed.
  bool headerStarted_ = false;
  /// Bytes read and dropped while lingering.
  std::int64_t discarded_ = 0;
  /// The one timer behind the connection's deadline (idle, header or lingering).
  platform::OneShotTimer timer_;
  platform::DispatchClock::time_point deadline_{};
  platform::DispatchClock::time_point timerDue_{};
  /// The reply header (or whole status reply) while it is being sent.
  std::string reply_;
};

} // namespace velnor::web
