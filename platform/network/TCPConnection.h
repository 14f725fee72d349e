#pragma once

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Error.h"
#include "platform/network/FileRegion.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/container/small_vector.hpp>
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
/// listener that accepted it). Completions never run inside the call that started the operation,
/// and run once each, also when the connection is cancelled (with the POSIX error ECANCELED).
///
/// The bytes move on the calling queue with non-blocking socket calls; only the wait for a socket
/// to become readable or writable goes through the reactor of the queue's I/O context (on a queue
/// with a thread of its own, that same thread), which learns of the socket only once such a wait
/// is needed.
class TCPConnection : public std::enable_shared_from_this<TCPConnection> {
public:
  using StateHandler = std::function<void(ConnectionState, const std::optional<Error>&)>;
  /// Received bytes (valid only during the call; empty for none), whether the peer has finished
  /// sending, and the error that ended the receive.
  using ReceiveCompletion = std::function<void(std::span<const std::uint8_t> content,
                                               bool isComplete, const std::optional<Error>&)>;
  using SendCompletion = std::function<void(const std::optional<Error>&)>;
  /// How many bytes of a file region the system has taken so far.
  using SendProgress = std::function<void(std::size_t written)>;

  /// Most bytes of a file region written before the connection lets other work on its queue run.
  /// Taking turns in slices this size also keeps each socket's buffer from filling far ahead of
  /// its reader, which on loopback costs less system time per byte than one long write.
  static constexpr std::size_t kRegionSlice = std::size_t{512} * 1024;

  /// Takes over an accepted, non-blocking socket whose operations run on `queue` until the
  /// connection is started.
  TCPConnection(int socket, boost::asio::any_io_executor queue);
  ~TCPConnection();
  TCPConnection(const TCPConnection&) = delete;
  TCPConnection& operator=(const TCPConnection&) = delete;

  /// Sets the state handler, or clears it with nullptr.
  void setStateUpdateHandler(StateHandler handler);
  /// Moves the connection's work to `queue` and reports it ready there.
  void start(DispatchQueue& queue);
  /// Receives at least `minimumIncompleteLength` (unless the peer finishes first) and at most
  /// `maximumLength` bytes. One receive at a time.
  void receive(std::size_t minimumIncompleteLength, std::size_t maximumLength,
               ReceiveCompletion completion);
  /// Writes `content` whole; the completion (may be empty) runs once the bytes are handed to the
  /// system. The bytes must stay valid until then. Sends are written one after another in call
  /// order; what is queued behind a send goes out in the same segments where it fits, so a reply
  /// queued as header, body and end of stream leaves as one packet when it is small.
  void send(boost::asio::const_buffer content, SendCompletion completion);
  /// Writes a region of a file whole, straight from the file, as fast as the socket takes it;
  /// no bytes of it pass through the process. It goes in slices of at most `kRegionSlice` bytes,
  /// and after each slice other work on the queue (other connections' sends) takes its turn, so
  /// that one connection whose reader keeps up cannot hold the queue for the length of a large
  /// file. `progress` (may be empty) runs on the queue each time the system has taken more of
  /// the region, inside the connection's own work: it must not call the connection. A file that
  /// ends before the region does completes with an error.
  void send(FileRegion content, SendCompletion completion, SendProgress progress = nullptr);
  /// Ends the sending side once every send queued before has been written: the peer reads the
  /// end of the stream, and receiving goes on.
  void finishSending();
  /// While a batch exists, sends and the end of the stream are queued without being written;
  /// when it ends they are written together, so that a reply's header, body and end leave in as
  /// few segments as they fit in. Completions run as they would have.
  class Batch {
  public:
    explicit Batch(TCPConnection& connection) : connection_(connection) { ++connection_.batches_; }
    ~Batch() {
      if (--connection_.batches_ == 0)
        connection_.writeQueued();
    }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

  private:
    TCPConnection& connection_;
  };

  /// Closes the connection at once; operations in flight complete with ECANCELED and the state
  /// handler, if still set, is told `cancelled`.
  void cancel();

  ConnectionState state() const { return state_; }
  /// True while queued sends (or the end of the stream) are not all written yet.
  bool isSending() const { return !sends_.empty(); }
  /// True while a receive or a send waits for the network: neither has finished, so neither's
  /// completion is queued yet.
  bool isWaiting() const { return receiving_ || !sends_.empty(); }

private:
  struct PendingSend {
    boost::asio::const_buffer bytes;
    std::optional<FileRegion> region;
    SendCompletion completion;
    SendProgress progress;
    /// Bytes of `region` written so far.
    std::size_t written = 0;
    /// The end of the stream rather than bytes.
    bool endOfStream = false;
  };

  bool isOver() const {
    return state_ == ConnectionState::failed || state_ == ConnectionState::cancelled;
  }
  /// Queues `work` on the connection's queue (no type erasure of its own: the queue's task is
  /// the only wrapper).
  template <class Work> void post(Work&& work) {
    boost::asio::post(queue_, std::forward<Work>(work));
  }
  void enqueue(PendingSend send);
  void report(ConnectionState state, std::optional<Error> error = std::nullopt);
  void fail(const boost::system::error_code& code);
  void closeSocket();
  /// Runs `then` on the queue once the socket is ready for `type` (or closed).
  void waitFor(boost::asio::posix::descriptor_base::wait_type type, void (TCPConnection::*then)());
  void readNow();
  void finishReceive(bool isComplete, std::optional<Error> error);
  void writeNow();
  /// Starts writing the queue unless a write or its wait is in progress.
  void writeQueued();
  /// How far a write of the front send got.
  enum class Written {
    all,
    /// The socket took what it could; the rest waits until it is writable again (or `error`).
    blocked,
    /// A slice of a file region is written; the rest goes after other work on the queue.
    slice,
  };
  /// Writes as much of the front send as the socket takes.
  Written writeFront(boost::system::error_code& error);
  Written writeBytes(PendingSend& front, bool more, boost::system::error_code& error);
  Written writeRegion(PendingSend& front, bool more, boost::system::error_code& error);
  /// Holds back partial segments while more is queued (`TCP_CORK`), or lets every held-back
  /// byte go.
  void setCorked(bool corked);
  /// Ends every waiting operation with `error`.
  void abandonOperations(const Error& error);

  int socket_;
  /// The socket as the queue's reactor sees it; made for the first wait.
  std::optional<boost::asio::posix::stream_descriptor> waiter_;
  boost::asio::any_io_executor queue_;
  StateHandler stateHandler_;
  ConnectionState state_ = ConnectionState::setup;

  std::vector<std::uint8_t> readData_;
  ReceiveCompletion receiving_;
  std::size_t receiveMinimum_ = 1;
  std::size_t receiveMaximum_ = 0;
  std::size_t received_ = 0;
  bool waitingToRead_ = false;
  bool waitingToWrite_ = false;
  /// `TCP_CORK` is set on the socket.
  bool corked_ = false;
  int batches_ = 0;
  /// The socket may hold back bytes written for the sake of what was queued behind them.
  bool holding_ = false;

  /// A reply queues a header, a body and the end of the stream: they fit without an allocation.
  boost::container::small_vector<PendingSend, 3> sends_;
};

} // namespace platform
