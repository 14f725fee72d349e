#include "tests/support/FakePushService.h"

#include <algorithm>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <future>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace velnor::testing {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;

namespace {

/// Long enough that only a hang reaches it on a loaded machine; never a measure of speed.
constexpr auto kHangGuard = std::chrono::seconds(60);

// Errors land in `error` instead of being thrown, so every co_await below checks it and ends
// quietly.
auto collect(boost::system::error_code& error) {
  return asio::redirect_error(asio::use_awaitable, error);
}

// Statuses Beast does not know come back as "<unknown-status>" and are written as "Unknown", so
// any number can be sent, say 599.
std::string reasonPhrase(int status) {
  const auto reason = http::obsolete_reason(static_cast<http::status>(status));
  return reason.empty() || reason == "<unknown-status>" ? "Unknown" : std::string(reason);
}

/// The bytes of `reply` on the wire.
std::string serialize(const Reply& reply) {
  // Raw bytes go out exactly as given; every other field of the reply is ignored.
  if (reply.raw)
    return *reply.raw;
  std::ostringstream out;
  out << "HTTP/1.1 " << reply.status << ' ' << reasonPhrase(reply.status) << "\r\n";
  for (const auto& [name, value] : reply.headers)
    out << name << ": " << value << "\r\n";
  // With truncateBody the header promises 10 bytes more than are sent (body "hello" gives
  // Content-Length: 15), and serve shuts the connection after writing, so the client sees the body
  // end early.
  const bool truncated = reply.action == Reply::Action::truncateBody;
  switch (reply.framing) {
  case Reply::Framing::contentLength:
    out << "Content-Length: " << reply.body.size() + (truncated ? 10 : 0) << "\r\n";
    break;
  // Headers from reply.headers are written first and are not checked against these generated
  // framing headers.
  case Reply::Framing::chunked:
    out << "Transfer-Encoding: chunked\r\n";
    break;
  case Reply::Framing::untilClose:
    break;
  }
  // An untilClose body ends only when TCP ends, so the client must be told the connection will
  // close.
  if (reply.close || reply.framing == Reply::Framing::untilClose)
    out << "Connection: close\r\n";
  out << "\r\n";
  // A non-empty body goes as a single chunk sized in hex (26 bytes gives "1a"). An empty body
  // sends only the terminating chunk, since a zero-size chunk would itself end the body.
  if (reply.framing == Reply::Framing::chunked) {
    if (!reply.body.empty())
      out << std::hex << reply.body.size() << "\r\n" << reply.body << "\r\n";
    out << "0\r\n\r\n";
  } else {
    out << reply.body;
  }
  return out.str();
}

} // namespace

// Names match case-insensitively and the first match wins; absent when no field matches.
std::optional<std::string> RecordedRequest::header(const std::string& name) const {
  for (const auto& [field, value] : headers)
    if (boost::algorithm::iequals(field, name))
      return value;
  return std::nullopt;
}

/// The server side: an I/O context on a thread of its own, the listening socket, and the open
/// connections (touched on that thread only).
struct FakePushService::Server {
  struct Connection {
    // Points at the socket inside the connection's coroutine frame; valid only while serve runs,
    // and the entry is erased before that ends.
    tcp::socket* socket = nullptr;
    /// Waiting for its next request (or ignoring the last one).
    bool idle = false;
    /// To be closed once its current reply is out, and how.
    bool closeAfterReply = false;
    // Consulted only when closeAfterReply is set: reset instead of an orderly shutdown.
    bool resetOnClose = false;
  };

  // Port 0 lets the OS choose a free port, which the owner reads back from the acceptor. The
  // accept loop is spawned before the thread starts running the context.
  Server(FakePushService& owner, const ServerIdentity* identity)
      : owner(owner), io(std::make_unique<asio::io_context>(1)),
        acceptor(std::make_unique<tcp::acceptor>(
            *io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0))) {
    if (identity != nullptr) {
      tls.emplace(asio::ssl::context::tls_server);
      tls->use_certificate_chain(
          asio::buffer(identity->certificatePEM.data(), identity->certificatePEM.size()));
      tls->use_private_key(
          asio::buffer(identity->privateKeyPEM.data(), identity->privateKeyPEM.size()),
          asio::ssl::context::pem);
    }
    asio::co_spawn(*io, accept(), asio::detached);
    thread = std::thread([this] { io->run(); });
  }

  // Stopping and joining first means no handler runs while members are torn down. The acceptor
  // goes before the context because it was built on it.
  ~Server() {
    io->stop();
    thread.join();
    // Destroying the context ends the connections' coroutines while the rest still exists.
    acceptor.reset();
    io.reset();
  }

  asio::awaitable<void> accept() {
    for (;;) {
      boost::system::error_code error;
      // An accept error (the acceptor closed or the context stopped) ends the loop for good.
      tcp::socket socket = co_await acceptor->async_accept(collect(error));
      if (error)
        co_return;
      owner.noteAccepted();
      // The connection's id is taken from the owner's count just after noteAccepted raised it.
      asio::co_spawn(*io, handle(std::move(socket), owner.connectionsAccepted()), asio::detached);
    }
  }

  asio::awaitable<void> handle(tcp::socket socket, std::size_t id) {
    if (!tls) {
      co_await serve(socket, socket, id);
      co_return;
    }
    asio::ssl::stream<tcp::socket> stream(std::move(socket), *tls);
    boost::system::error_code error;
    // A failed handshake ends here, before serve. The connection is counted as accepted but never
    // entered in connections nor reported closed.
    co_await stream.async_handshake(asio::ssl::stream_base::server, collect(error));
    if (error)
      co_return;
    owner.noteHandshake();
    co_await serve(stream, stream.next_layer(), id);
  }

  template <class Stream>
  asio::awaitable<void> serve(Stream& stream, tcp::socket& socket, std::size_t id) {
    connections[id] = Connection{&socket, false};
    // Runs on every co_return, and also when the frame is destroyed with the context. It removes
    // the entry and reports the id closed, waking closeConnections.
    struct Forget {
      Server& server;
      std::size_t id;
      ~Forget() {
        server.connections.erase(id);
        server.owner.noteClosed(id);
      }
    } forget{*this, id};

    boost::beast::flat_buffer buffer;
    // `index` numbers requests on this connection from 1. From the second read on, the connection
    // sits between requests, so closeAll may close it at once; before the first request it is left
    // for a reply.
    for (std::size_t index = 1;; ++index) {
      connections[id].idle = index > 1;
      http::request_parser<http::string_body> parser;
      // The body limit is 256 MiB (256 << 20 bytes).
      parser.body_limit(std::uint64_t{256} << 20);
      boost::system::error_code error;
      // The buffer lives across iterations, so bytes of a pipelined next request read with this
      // one are kept.
      co_await http::async_read(stream, buffer, parser, collect(error));
      if (error)
        co_return;
      connections[id].idle = false;

      const auto& message = parser.get();
      RecordedRequest request;
      request.method = std::string(message.method_string());
      request.target = std::string(message.target());
      for (const auto& field : message)
        request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      request.body = message.body();
      request.connection = id;
      request.indexOnConnection = index;
      // The reply is chosen before the request is recorded. A test woken by waitForRequests
      // therefore knows the reply was already taken from the queue.
      const Reply reply = owner.replyFor(request);
      owner.record(std::move(request));

      switch (reply.action) {
      case Reply::Action::neverAnswer:
        // The next iteration marks the connection idle again, so closeAll can still end it.
        continue; // the next read waits until the client gives up
      case Reply::Action::reset:
        reset(socket);
        co_return;
      case Reply::Action::closeWithoutReply:
        socket.close(error);
        co_return;
      case Reply::Action::respond:
      case Reply::Action::truncateBody:
        break;
      }
      const std::string bytes = serialize(reply);
      co_await asio::async_write(stream, asio::buffer(bytes), collect(error));
      if (error)
        co_return;
      if (connections[id].closeAfterReply && connections[id].resetOnClose) {
        reset(socket);
        co_return;
      }
      // Shutting down sending first gives the client an orderly end after the reply bytes.
      if (reply.close || reply.framing == Reply::Framing::untilClose ||
          reply.action == Reply::Action::truncateBody || connections[id].closeAfterReply) {
        socket.shutdown(tcp::socket::shutdown_send, error);
        socket.close(error);
        co_return;
      }
    }
  }

  /// Closes `socket` with a TCP reset rather than an orderly end.
  static void reset(tcp::socket& socket) {
    boost::system::error_code ignored;
    // A zero linger timeout makes close send a TCP RST instead of a FIN.
    socket.set_option(asio::socket_base::linger(true, 0), ignored);
    socket.close(ignored);
  }

  /// Closes (or resets) the idle connections now and the others once their reply is out; returns
  /// their ids.
  std::vector<std::size_t> closeAll(bool resetting) {
    // Runs on the I/O thread only, posted by closeConnections. Busy connections are flagged and
    // ended by serve right after their reply is written.
    std::vector<std::size_t> ids;
    for (auto& [id, connection] : connections) {
      ids.push_back(id);
      if (connection.idle && resetting) {
        reset(*connection.socket);
      } else if (connection.idle) {
        boost::system::error_code ignored;
        connection.socket->close(ignored);
      } else {
        connection.closeAfterReply = true;
        connection.resetOnClose = resetting;
      }
    }
    return ids;
  }

  FakePushService& owner;
  // Keyed by connection id; touched on the I/O thread only.
  std::map<std::size_t, Connection> connections;
  std::optional<asio::ssl::context> tls;
  std::unique_ptr<asio::io_context> io;
  std::unique_ptr<tcp::acceptor> acceptor;
  std::thread thread;
};

FakePushService::FakePushService(Transport transport) : secure_(transport == Transport::tls) {
  // Without an explicit identity, TLS uses the shared test PKI's trusted identity.
  server_ = std::make_unique<Server>(*this, secure_ ? &TestPKI::shared().trusted() : nullptr);
  port_ = server_->acceptor->local_endpoint().port();
}

FakePushService::FakePushService(const ServerIdentity& identity) : secure_(true) {
  server_ = std::make_unique<Server>(*this, &identity);
  port_ = server_->acceptor->local_endpoint().port();
}

FakePushService::~FakePushService() {
  // Destroys the server first, so its thread stops and the coroutines' Forget callbacks into this
  // object finish while its other members still exist.
  server_.reset();
}

std::string FakePushService::origin() const {
  return std::string(secure_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void FakePushService::enqueue(Reply reply) {
  std::lock_guard lock(mutex_);
  queued_.push_back(std::move(reply));
}

void FakePushService::setDefaultReply(Reply reply) {
  std::lock_guard lock(mutex_);
  defaultReply_ = std::move(reply);
}

void FakePushService::setResponder(Responder responder) {
  std::lock_guard lock(mutex_);
  responder_ = std::move(responder);
}

// A responder takes precedence over everything. Otherwise queued replies are used in FIFO order,
// then the default once the queue is empty.
Reply FakePushService::replyFor(const RecordedRequest& request) {
  Responder responder;
  {
    std::lock_guard lock(mutex_);
    if (!responder_) {
      if (queued_.empty())
        return defaultReply_;
      Reply next = std::move(queued_.front());
      queued_.pop_front();
      return next;
    }
    // The responder is copied and called outside the lock, so it never runs while mutex_ is held.
    responder = responder_;
  }
  return responder(request);
}

void FakePushService::record(RecordedRequest request) {
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(request));
  changed_.notify_all();
}

void FakePushService::noteAccepted() {
  std::lock_guard lock(mutex_);
  ++accepted_;
  changed_.notify_all();
}

std::vector<RecordedRequest> FakePushService::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Returns every request recorded so far, which may be more than `count`.
std::vector<RecordedRequest> FakePushService::waitForRequests(std::size_t count) const {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, kHangGuard, [&] { return requests_.size() >= count; }))
    throw std::runtime_error("the fake push service never received the requests awaited");
  return requests_;
}

void FakePushService::waitForConnections(std::size_t count) const {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, kHangGuard, [&] { return accepted_.load() >= count; }))
    throw std::runtime_error("the fake push service never accepted the connections awaited");
}

void FakePushService::noteClosed(std::size_t id) {
  std::lock_guard lock(mutex_);
  closed_.insert(id);
  changed_.notify_all();
}

void FakePushService::closeIdleConnections() {
  closeConnections(false);
}

void FakePushService::resetIdleConnections() {
  closeConnections(true);
}

// closeAll is posted because connections may be touched only on the I/O thread. The call then
// waits until each returned id is reported closed, so busy connections count only once their reply
// is out.
void FakePushService::closeConnections(bool reset) {
  std::promise<std::vector<std::size_t>> closing;
  asio::post(*server_->io, [&] { closing.set_value(server_->closeAll(reset)); });
  auto future = closing.get_future();
  if (future.wait_for(kHangGuard) != std::future_status::ready)
    throw std::runtime_error("the fake push service did not close its connections");
  const auto ids = future.get();
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, kHangGuard, [&] {
        return std::ranges::all_of(ids, [&](std::size_t id) { return closed_.contains(id); });
      }))
    throw std::runtime_error("the fake push service did not close its connections");
}

} // namespace velnor::testing
