#include "tests/support/FakeGateway.h"

#include <array>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/buffers_prefix.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace velnor::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

/// What the gateway saw of one connection.
struct Record {
  // Set from the upgrade request once it has been read, even when the gateway then refuses or
  // drops the connection.
  std::optional<std::string> target;
  // Becomes true after a successful handshake, but only when the record has not already ended.
  bool open = false;
  // Set by the first ended call; any later call leaves the record as it is.
  bool ended = false;
  // The close code from the client's close frame, or from the close frame the server's own raw
  // close got back in answer. Stays empty when no code arrived.
  std::optional<int> closeCode;
  /// The code of the client's close frame, on a connection that stopped answering.
  std::optional<int> clientsClose;
  // Counted by the control callback, which runs only while a read is under way on the connection.
  std::size_t pings = 0;
  std::size_t pongs = 0;
};

/// One connection's protocol work, whatever its transport.
class Session {
public:
  virtual ~Session() = default;
  // done runs when the last fragment has been written or a write has failed, so act never waits
  // past the write.
  virtual void send(std::string payload, bool text, std::size_t fragments,
                    std::function<void()> done) = 0;
  virtual void close(int code, std::string reason) = 0;
  // sent runs once the close frame has been handed over, or at once for a polite close.
  virtual void closeAs(FakeGateway::Ending ending, int code, std::string reason,
                       std::function<void()> sent) = 0;
  virtual void stopAnswering(FakeGateway::Silence silence, std::string frames,
                             std::function<void()> sent) = 0;
  virtual void drop() = 0;
  virtual void ping() = 0;
};

} // namespace

class FakeGateway::Impl {
public:
  // Binding to port 0 lets the system pick a free port. The work guard keeps run() from returning
  // while nothing is pending. The TLS context is loaded from the PEM strings in memory.
  explicit Impl(std::optional<ServerIdentity> tls)
      : guard_(asio::make_work_guard(context_)),
        acceptor_(context_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    if (tls) {
      tls_.emplace(asio::ssl::context::tls_server);
      tls_->use_certificate_chain(asio::buffer(tls->certificatePEM));
      tls_->use_private_key(asio::buffer(tls->privateKeyPEM), asio::ssl::context::pem);
    }
  }

  // The first accept is queued before the thread starts, so a client can connect as soon as the
  // constructor returns.
  void start() {
    accept();
    thread_ = std::thread([this] { context_.run(); });
  }

  void stop() {
    // This runs on the gateway's thread, the only thread that touches sessions_. Closing the
    // acceptor and the sockets makes pending operations fail, and releasing the guard and stopping
    // the context lets run() return so the join can finish.
    asio::post(context_, [this] {
      error_code ignored;
      acceptor_.close(ignored);
      for (auto& session : sessions_)
        if (session)
          session->drop();
      guard_.reset();
      context_.stop();
    });
    thread_.join();
  }

  // The acceptor was bound in the constructor, so the port is known before any connection arrives.
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  bool secure() const { return tls_.has_value(); }

  // Records, under the mutex.

  template <typename Change> void update(std::size_t index, Change&& change) {
    {
      // change runs under the lock. Waiters are woken only after the lock is released.
      std::lock_guard lock(mutex_);
      change(records_.at(index));
    }
    changed_.notify_all();
  }

  template <typename Predicate> void waitUntil(const char* what, Predicate&& predicate) const {
    std::unique_lock lock(mutex_);
    // The predicate is evaluated with mutex_ held, so it may read records_ directly.
    if (!changed_.wait_for(lock, hangGuard, [&] { return predicate(); }))
      throw std::runtime_error(std::string("the fake gateway waited in vain for ") + what);
  }

  // The caller must hold mutex_. at() throws for an index that has no record.
  const Record& record(std::size_t index) const { return records_.at(index); }

  /// Runs `work` with connection `index`'s session on the gateway's thread once the connection
  /// is open (or has ended), and waits for it.
  void act(std::size_t index, const std::function<void(Session&, std::function<void()>)>& work) {
    waitUntil("an open connection", [&] {
      return index < records_.size() && (records_[index].open || records_[index].ended);
    });
    // The promise is shared by the posted handler and the done callback, so it stays alive even if
    // this call has already thrown on timeout.
    auto finished = std::make_shared<std::promise<void>>();
    auto future = finished->get_future();
    asio::post(context_, [this, index, work, finished] {
      auto session = index < sessions_.size() ? sessions_[index] : nullptr;
      // Without a session there is nothing to act on, so the action finishes at once instead of
      // letting the caller wait.
      if (!session) {
        finished->set_value();
        return;
      }
      work(*session, [finished] { finished->set_value(); });
    });
    // Throws when work never calls done within hangGuard, for example when a write never
    // completes.
    if (future.wait_for(hangGuard) != std::future_status::ready)
      throw std::runtime_error("the fake gateway did not carry out an action");
  }

  // First member to be built and last to go: pending handlers hold the sessions, which use it.
  asio::io_context context_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Record> records_;
  // Each session reads this together with refusalStatus_ when its request arrives, so answerWith
  // changes how later requests are answered.
  Answer answer_ = Answer::accept;
  unsigned refusalStatus_ = 401;

private:
  void accept();
  template <typename Stream> void startSession(Stream stream, std::size_t index);

  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  tcp::acceptor acceptor_;
  // Present only for a secure gateway. Each session then wraps its socket in a TLS stream that
  // uses this context.
  std::optional<asio::ssl::context> tls_;
  std::thread thread_;
  // Only on the gateway's thread.
  std::vector<std::shared_ptr<Session>> sessions_;
};

namespace {

// Next is the layer under WebSocket, either tcp::socket or a TLS stream over it. Every handler
// holds a shared pointer to the session, which keeps it alive until its last operation completes.
template <typename Next>
class StreamSession final : public Session,
                            public std::enable_shared_from_this<StreamSession<Next>> {
public:
  StreamSession(FakeGateway::Impl* gateway, std::size_t index, Next next)
      : gateway_(gateway), index_(index), ws_(std::move(next)) {}

  // A secure session completes the TLS handshake before reading the HTTP request. A failed
  // handshake ends the connection with no code.
  void run() {
    if constexpr (std::is_same_v<Next, tcp::socket>) {
      readRequest();
    } else {
      ws_.next_layer().async_handshake(asio::ssl::stream_base::server,
                                       [self = this->shared_from_this()](const error_code& error) {
                                         if (error)
                                           return self->ended(std::nullopt);
                                         self->readRequest();
                                       });
    }
  }

  void send(std::string payload, bool text, std::size_t fragments,
            std::function<void()> done) override {
    ws_.text(text);
    auto message = std::make_shared<std::string>(std::move(payload));
    // A fragment count of 0 is treated as 1. Worked example: 10 bytes in 3 fragments gives step
    // (10+2)/3 = 4, so the pieces are 4, 4 and 2. An empty payload gets step 1 and goes out as a
    // single empty final frame.
    const std::size_t pieces = std::max<std::size_t>(fragments, 1);
    const std::size_t step = (message->size() + pieces - 1) / std::max<std::size_t>(pieces, 1);
    writePiece(message, 0, std::max<std::size_t>(step, 1), std::move(done));
  }

  void close(int code, std::string reason) override {
    websocket::close_reason frame;
    // With code 0 the default close_reason is sent, which is a close frame with no code and no
    // reason.
    if (code != 0) {
      frame.code = static_cast<std::uint16_t>(code);
      frame.reason = reason;
    }
    ws_.async_close(
        frame, [self = this->shared_from_this()](const error_code&) { self->ended(std::nullopt); });
  }

  void closeAs(FakeGateway::Ending ending, int code, std::string reason,
               std::function<void()> sent) override {
    if (ending == FakeGateway::Ending::polite) {
      close(code, std::move(reason));
      // sent is reported before the close frame is written; the end is recorded by close's own
      // handler.
      return sent();
    }
    // The close frame goes out under the WebSocket layer, which would take the client's answer
    // for a close of the client's own and answer it: its reading stops first.
    auto frame = std::make_shared<std::string>(closeFrame(code, reason));
    auto write = [self = this->shared_from_this(), frame, ending, sent = std::move(sent)] {
      asio::async_write(self->ws_.next_layer(), asio::buffer(*frame),
                        [self, frame, ending, sent](const error_code& error, std::size_t) {
                          sent();
                          // An abrupt ending closes TCP right after the frame. So does a failed
                          // write, which ends the connection with no code.
                          if (error || ending == FakeGateway::Ending::abrupt) {
                            self->drop();
                            return self->ended(std::nullopt);
                          }
                          // Reads the client's close answer for its code, then closes TCP without
                          // a TLS shutdown.
                          if (ending == FakeGateway::Ending::noCloseNotify)
                            return self->readCloseAnswer();
                          self->waitForTheClientsEnd();
                        });
    };
    // Cancelling makes the pending read complete with an error. The read handler then runs
    // afterReading_ instead of ending the connection.
    if (reading_) {
      afterReading_ = std::move(write);
      beast::get_lowest_layer(ws_).cancel();
    } else {
      write();
    }
  }

  void stopAnswering(FakeGateway::Silence silence, std::string frames,
                     std::function<void()> sent) override {
    // As in closeAs: the WebSocket layer's reading stops first, so that it answers nothing.
    auto bytes = std::make_shared<std::string>(std::move(frames));
    auto start = [self = this->shared_from_this(), bytes, silence, sent = std::move(sent)] {
      // silence_ decides whether takeClientsFrames answers the client's close frame.
      self->silence_ = silence;
      // Read while the bytes go out: a client that fails the connection at the first of them
      // sends its close while a long write is still under way.
      self->readSilently();
      if (bytes->empty())
        return sent();
      // While this is true, a close answer from takeClientsFrames is queued in afterFrames_, so
      // two raw writes never overlap on the stream.
      self->framesWriting_ = true;
      asio::async_write(self->ws_.next_layer(), asio::buffer(*bytes),
                        [self, bytes, sent](const error_code&, std::size_t) {
                          self->framesWriting_ = false;
                          sent();
                          if (self->afterFrames_)
                            std::exchange(self->afterFrames_, {})();
                        });
    };
    if (reading_) {
      afterReading_ = std::move(start);
      beast::get_lowest_layer(ws_).cancel();
    } else {
      start();
    }
  }

  void drop() override {
    error_code ignored;
    // Closing the lowest layer makes every pending operation fail. No close frame and no TLS
    // shutdown are sent.
    beast::get_lowest_layer(ws_).close(ignored);
  }

  void ping() override {
    // The ping carries an empty payload. Its pong is counted by the control callback only while a
    // read is under way.
    ws_.async_ping({}, [](const error_code&) {});
  }

private:
  void readRequest() {
    // buffer_ holds the request bytes and is reused later by the WebSocket reads.
    http::async_read(ws_.next_layer(), buffer_, request_,
                     [self = this->shared_from_this()](const error_code& error, std::size_t) {
                       if (error)
                         return self->ended(std::nullopt);
                       self->respond();
                     });
  }

  void respond() {
    using Answer = FakeGateway::Answer;
    Answer answer;
    unsigned status;
    {
      // Both values are copied and the lock is released before update, which locks mutex_ again.
      std::lock_guard lock(gateway_->mutex_);
      answer = gateway_->answer_;
      status = gateway_->refusalStatus_;
    }
    gateway_->update(index_,
                     [&](Record& record) { record.target = std::string(request_.target()); });
    switch (answer) {
    case Answer::dropBeforeUpgrade:
      // The target has already been recorded, so tests can still see which request was dropped.
      drop();
      return ended(std::nullopt);
    case Answer::refuse: {
      // keep_alive(false) marks the response as the last one. The shared response stays alive in
      // the handler until the write finishes, and the socket is then closed.
      auto response = std::make_shared<http::response<http::string_body>>(
          static_cast<http::status>(status), request_.version());
      response->body() = "refused";
      response->keep_alive(false);
      response->prepare_payload();
      http::async_write(
          ws_.next_layer(), *response,
          [self = this->shared_from_this(), response](const error_code&, std::size_t) {
            self->drop();
            self->ended(std::nullopt);
          });
      return;
    }
    case Answer::accept:
    // acceptAndIgnore completes the handshake but starts no read. Client frames, pings and close
    // frames are therefore never processed or counted.
    case Answer::acceptAndIgnore:
      break;
    }
    // Capturing a raw this works because the callback only runs inside this session's own read,
    // whose handler holds the session alive.
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      gateway_->update(index_, [&](Record& record) {
        if (kind == websocket::frame_type::ping)
          ++record.pings;
        else if (kind == websocket::frame_type::pong)
          ++record.pongs;
      });
    });
    ws_.async_accept(request_, [self = this->shared_from_this(), answer](const error_code& error) {
      if (error)
        return self->ended(std::nullopt);
      if (answer == Answer::accept)
        self->read();
      // open is set only if ended has not happened first, so a record never returns to open after
      // its end.
      self->gateway_->update(self->index_, [](Record& record) { record.open = !record.ended; });
    });
  }

  void read() {
    reading_ = true;
    ws_.async_read(buffer_,
                   [self = this->shared_from_this()](const error_code& error, std::size_t) {
                     self->reading_ = false;
                     // A pending afterReading_ takes priority over the cancellation error that
                     // triggered it.
                     if (self->afterReading_)
                       return std::exchange(self->afterReading_, {})();
                     if (error) {
                       std::optional<int> code;
                       // Only a close frame that carries a code yields one. Every other error ends
                       // the connection without a code.
                       if (error == websocket::error::closed && self->ws_.reason().code != 0)
                         code = static_cast<int>(self->ws_.reason().code);
                       return self->ended(code);
                     }
                     // Message contents are thrown away; only control frames and endings matter to
                     // the records.
                     self->buffer_.consume(self->buffer_.size());
                     self->read();
                   });
  }

  /// A server's close frame (unmasked) with `code` (0: none) and `reason` as they are.
  static std::string closeFrame(int code, const std::string& reason) {
    // 0x88 is a final frame with the close opcode. The length fits in a single byte, so the code
    // and reason together must stay within 125 bytes. Worked example: code 1000 with reason "bye"
    // gives 0x88 0x05 0x03 0xE8 'b' 'y' 'e'.
    std::string frame{'\x88', '\0'};
    if (code != 0) {
      frame += static_cast<char>((code >> 8) & 0xFF);
      frame += static_cast<char>(code & 0xFF);
      frame += reason;
    }
    frame[1] = static_cast<char>(frame.size() - 2);
    return frame;
  }

  /// Reads the client's close frame (masked, at most 125 bytes of payload), then ends TCP without
  /// a word more.
  void readCloseAnswer() {
    ws_.next_layer().async_read_some(
        asio::buffer(chunk_),
        [self = this->shared_from_this()](const error_code& error, std::size_t size) {
          // raw_ collects bytes across reads until the whole frame is present: 2 header bytes, 4
          // mask bytes, then length bytes of payload.
          self->raw_.append(self->chunk_.data(), size);
          const auto& raw = self->raw_;
          const std::size_t length = raw.size() >= 2 ? (raw[1] & 0x7F) : 0;
          const bool complete = raw.size() >= 2 && raw.size() >= 6 + length;
          if (!complete && !error)
            return self->readCloseAnswer();
          std::optional<int> code;
          if (complete && length >= 2)
            code = ((raw[6] ^ raw[2]) & 0xFF) << 8 | ((raw[7] ^ raw[3]) & 0xFF);
          self->drop();
          self->ended(code);
        });
  }

  /// Reads what the client sends, inside TLS on a secure connection, picking out its close frame;
  /// the client's TLS close_notify leaves TCP to wait for.
  void readSilently() {
    ws_.next_layer().async_read_some(
        asio::buffer(chunk_),
        [self = this->shared_from_this()](const error_code& error, std::size_t size) {
          self->takeClientsFrames(size);
          if (!error)
            return self->readSilently();
          if constexpr (!std::is_same_v<Next, tcp::socket>) {
            // On a TLS stream, eof means the client sent close_notify; the TCP close is still
            // awaited.
            if (error == asio::error::eof) // The client ended TLS, not (yet) TCP.
              return self->waitForTheClientsEnd();
          }
          self->drop();
          self->ended(std::nullopt);
        });
  }

  /// Follows the client's frames (masked) in what `readSilently` read, for its close frame.
  void takeClientsFrames(std::size_t size) {
    clientsBytes_.append(chunk_.data(), size);
    const auto byte = [this](std::size_t at) {
      return static_cast<std::uint8_t>(clientsBytes_[at]);
    };
    while (clientsBytes_.size() >= 2) {
      // Lengths 126 and 127 mean that a 2-byte or 8-byte big-endian length follows. Every return
      // below leaves a partial frame in clientsBytes_ until more bytes arrive.
      std::uint64_t length = byte(1) & 0x7F;
      std::size_t at = 2;
      const std::size_t lengthSize = length == 126 ? 2 : length == 127 ? 8 : 0;
      if (clientsBytes_.size() < at + lengthSize)
        return;
      if (lengthSize != 0) {
        length = 0;
        for (std::size_t i = 0; i < lengthSize; ++i)
          length = (length << 8) | byte(at + i);
        at += lengthSize;
      }
      std::array<std::uint8_t, 4> mask{};
      if ((byte(1) & 0x80) != 0) {
        if (clientsBytes_.size() < at + 4)
          return;
        for (std::size_t i = 0; i < 4; ++i)
          mask.at(i) = byte(at + i);
        at += 4;
      }
      if (clientsBytes_.size() < at + length)
        return;
      // Only the first close frame is recorded. With fewer than two payload bytes the code is
      // taken as 1005. An unmasked frame leaves mask all zero, so the XOR keeps the bytes as they
      // are.
      if ((byte(0) & 0x0F) == 0x8 && !clientClosed_) {
        clientClosed_ = true;
        int code = 1005;
        if (length >= 2)
          code = (byte(at) ^ mask[0]) << 8 | (byte(at + 1) ^ mask[1]);
        gateway_->update(index_, [&](Record& record) {
          record.clientsClose = code;
          record.closeCode = code;
        });
        // Only closeOnly answers, with a close frame that carries the client's code and no reason.
        // Every other silence answers nothing.
        if (silence_ == FakeGateway::Silence::closeOnly) {
          auto answer = [self = this->shared_from_this(),
                         frame = std::make_shared<std::string>(closeFrame(code, {}))] {
            asio::async_write(self->ws_.next_layer(), asio::buffer(*frame),
                              [self, frame](const error_code&, std::size_t) {});
          };
          // One write at a time: after the frames, when they are still going out.
          if (framesWriting_)
            afterFrames_ = std::move(answer);
          else
            answer();
        }
      }
      // Each whole frame is removed, close or not, so the loop moves on to the next one.
      clientsBytes_.erase(0, at + static_cast<std::size_t>(length));
    }
  }

  /// Reads and drops whatever comes until the client ends TCP.
  void waitForTheClientsEnd() {
    // Reads the raw TCP socket, below any TLS layer, so bytes are discarded until the client
    // closes the connection or a read fails.
    beast::get_lowest_layer(ws_).async_read_some(
        asio::buffer(chunk_),
        [self = this->shared_from_this()](const error_code& error, std::size_t) {
          if (!error)
            return self->waitForTheClientsEnd();
          self->drop();
          self->ended(std::nullopt);
        });
  }

  void writePiece(std::shared_ptr<std::string> message, std::size_t offset, std::size_t step,
                  std::function<void()> done) {
    const std::size_t length = std::min(step, message->size() - offset);
    const bool last = offset + length >= message->size();
    // Every piece after the first goes out as a continuation of the same message, and the final
    // piece carries the fin flag. done also runs on error, so the waiting act returns.
    ws_.async_write_some(last, asio::buffer(message->data() + offset, length),
                         [self = this->shared_from_this(), message, offset, length, step, last,
                          done = std::move(done)](const error_code& error, std::size_t) {
                           if (error || last)
                             return done();
                           self->writePiece(message, offset + length, step, done);
                         });
  }

  void ended(std::optional<int> closeCode) {
    gateway_->update(index_, [&](Record& record) {
      // The first end wins. A closeCode set earlier, for example by takeClientsFrames, is kept
      // when this call brings no code.
      if (record.ended)
        return;
      record.ended = true;
      record.open = false;
      if (closeCode)
        record.closeCode = closeCode;
    });
  }

  FakeGateway::Impl* gateway_;
  std::size_t index_;
  websocket::stream<Next> ws_;
  // Holds the HTTP request bytes first, and later each WebSocket message until it is consumed.
  beast::flat_buffer buffer_;
  http::request<http::string_body> request_;
  // True while async_read is pending. closeAs and stopAnswering check it to decide whether they
  // must cancel the read first.
  bool reading_ = false;
  /// Runs, instead of the usual end, when the reading under way has stopped.
  std::function<void()> afterReading_;
  // Scratch space for the raw reads of readCloseAnswer, readSilently and waitForTheClientsEnd.
  std::array<char, 512> chunk_{};
  // The bytes of the client's close answer that readCloseAnswer has collected so far.
  std::string raw_;
  /// How the connection answers after `stopAnswering`.
  FakeGateway::Silence silence_ = FakeGateway::Silence::total;
  /// What `readSilently` read and has not followed yet.
  std::string clientsBytes_;
  // Keeps the close frame code and the closeOnly answer to the first close frame the client sends.
  bool clientClosed_ = false;
  /// The frames of `stopAnswering` are being written; `afterFrames_` runs once they are.
  bool framesWriting_ = false;
  std::function<void()> afterFrames_;
};

} // namespace

void FakeGateway::Impl::accept() {
  // The handler returns without accepting again on any error, including the error caused by stop
  // closing the acceptor.
  acceptor_.async_accept([self = this](const error_code& error, tcp::socket socket) {
    if (error)
      return;
    std::size_t index;
    {
      std::lock_guard lock(self->mutex_);
      // The record is created before its session, so the same index addresses both records_ and
      // sessions_. A connection counts even if its TLS handshake later fails.
      index = self->records_.size();
      self->records_.emplace_back();
    }
    self->changed_.notify_all();
    if (self->tls_)
      self->startSession(asio::ssl::stream<tcp::socket>(std::move(socket), *self->tls_), index);
    else
      self->startSession(std::move(socket), index);
    // The next accept is queued only after this connection's session has started.
    self->accept();
  });
}

template <typename Stream> void FakeGateway::Impl::startSession(Stream stream, std::size_t index) {
  auto session = std::make_shared<StreamSession<Stream>>(this, index, std::move(stream));
  // The resize keeps sessions_ as long as records_, both grown one connection at a time.
  if (sessions_.size() <= index)
    sessions_.resize(index + 1);
  sessions_[index] = session;
  session->run();
}

FakeGateway::FakeGateway(std::optional<ServerIdentity> tls)
    : impl_(std::make_unique<Impl>(std::move(tls))) {
  // Starting here means the port accepts connections as soon as construction finishes.
  impl_->start();
}

FakeGateway::~FakeGateway() {
  // stop joins the gateway's thread, so no handler still runs when impl_ is destroyed.
  impl_->stop();
}

std::uint16_t FakeGateway::port() const {
  return impl_->port();
}

std::string FakeGateway::baseURL(const std::string& scheme, const std::string& host,
                                 const std::string& path) const {
  return scheme + "://" + host + ":" + std::to_string(port()) + path;
}

// Affects only the requests read after this call; connections already answered stay as they are.
void FakeGateway::answerWith(Answer answer, unsigned refusalStatus) {
  std::lock_guard lock(impl_->mutex_);
  impl_->answer_ = answer;
  impl_->refusalStatus_ = refusalStatus;
}

std::size_t FakeGateway::connectionCount() const {
  std::lock_guard lock(impl_->mutex_);
  return impl_->records_.size();
}

void FakeGateway::waitForConnections(std::size_t count) const {
  impl_->waitUntil("connections", [&] { return impl_->records_.size() >= count; });
}

std::string FakeGateway::target(std::size_t index) const {
  // Blocks until the request for connection index has been read, then returns its target.
  impl_->waitUntil("a request", [&] {
    return index < impl_->records_.size() && impl_->record(index).target.has_value();
  });
  std::lock_guard lock(impl_->mutex_);
  return *impl_->record(index).target;
}

void FakeGateway::waitForOpen(std::size_t index) const {
  impl_->waitUntil("an open connection", [&] {
    return index < impl_->records_.size() &&
           (impl_->record(index).open || impl_->record(index).ended);
  });
  std::lock_guard lock(impl_->mutex_);
  // A connection that ended without ever opening is reported as a failure.
  if (!impl_->record(index).open)
    throw std::runtime_error("the connection ended before it opened");
}

std::size_t FakeGateway::pings(std::size_t index) const {
  std::lock_guard lock(impl_->mutex_);
  // Returns 0 for an index that has no connection yet, instead of throwing.
  return index < impl_->records_.size() ? impl_->record(index).pings : 0;
}

void FakeGateway::waitForPings(std::size_t index, std::size_t count) const {
  impl_->waitUntil("pings", [&] {
    return index < impl_->records_.size() && impl_->record(index).pings >= count;
  });
}

std::optional<int> FakeGateway::waitForEnd(std::size_t index) const {
  // Returns the recorded close code, or an empty value when the connection ended without one.
  impl_->waitUntil("the end of a connection",
                   [&] { return index < impl_->records_.size() && impl_->record(index).ended; });
  std::lock_guard lock(impl_->mutex_);
  return impl_->record(index).closeCode;
}

bool FakeGateway::hasEnded(std::size_t index) const {
  std::lock_guard lock(impl_->mutex_);
  return index < impl_->records_.size() && impl_->record(index).ended;
}

std::size_t FakeGateway::openCount() const {
  std::lock_guard lock(impl_->mutex_);
  return static_cast<std::size_t>(
      std::ranges::count_if(impl_->records_, [](const Record& record) { return record.open; }));
}

void FakeGateway::waitForOpenCount(std::size_t count) const {
  impl_->waitUntil("a number of open connections", [&] {
    // Waits for exact equality, so the wait also works when connections close and the open count
    // falls.
    return static_cast<std::size_t>(std::ranges::count_if(
               impl_->records_, [](const Record& record) { return record.open; })) == count;
  });
}

void FakeGateway::send(std::size_t index, const std::string& payload, bool text,
                       std::size_t fragments) {
  impl_->act(index, [&](Session& session, std::function<void()> done) {
    session.send(payload, text, fragments, std::move(done));
  });
}

void FakeGateway::close(std::size_t index, int code, const std::string& reason) {
  impl_->act(index, [&](Session& session, const std::function<void()>& done) {
    // done runs as soon as the close starts. The wait that follows lasts until close's handler has
    // recorded the end.
    session.close(code, reason);
    done();
  });
  impl_->waitUntil("the end of a closed connection", [&] { return impl_->record(index).ended; });
}

void FakeGateway::closeAs(std::size_t index, Ending ending, int code, const std::string& reason) {
  impl_->act(index, [&](Session& session, std::function<void()> done) {
    // Returns once the frame has been written, or at once for a polite close, not when the
    // connection ends.
    session.closeAs(ending, code, reason, std::move(done));
  });
}

void FakeGateway::stopAnswering(std::size_t index, Silence silence, const std::string& frames) {
  impl_->act(index, [&](Session& session, std::function<void()> done) {
    session.stopAnswering(silence, frames, std::move(done));
  });
}

int FakeGateway::waitForClientsClose(std::size_t index) const {
  // clientsClose is set only by takeClientsFrames, that is, after stopAnswering has taken over the
  // reading.
  impl_->waitUntil("the client's close frame", [&] {
    return index < impl_->records_.size() && impl_->record(index).clientsClose.has_value();
  });
  std::lock_guard lock(impl_->mutex_);
  return *impl_->record(index).clientsClose;
}

void FakeGateway::drop(std::size_t index) {
  impl_->act(index, [](Session& session, const std::function<void()>& done) {
    session.drop();
    done();
  });
}

void FakeGateway::roundTrip(std::size_t index) {
  std::size_t before = 0;
  {
    std::lock_guard lock(impl_->mutex_);
    // The pong count is taken before the ping, so pongs counted earlier cannot satisfy the wait.
    // record() throws when no connection has this index.
    before = impl_->record(index).pongs;
  }
  impl_->act(index, [](Session& session, const std::function<void()>& done) {
    session.ping();
    done();
  });
  impl_->waitUntil("a pong", [&] { return impl_->record(index).pongs > before; });
}

} // namespace velnor::testing
