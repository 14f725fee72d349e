/*
 * Terminates TLS on a loopback port and relays each connection to one of two local plain-TCP
 * backends. Impl owns an io_context run by its own thread, the acceptor and weak references to
 * Relays; each accepted socket becomes a Relay that finishes the server handshake, buffers bytes
 * up to the first CRLF, picks the gateway or push service port from the request target, replays
 * the buffered bytes and then pumps both directions. Public calls post their work onto that thread
 * and block until it has run, so after construction the acceptor, the flag and the relay list are
 * touched only there.
 */
#include "tests/app/PushServiceFront.h"

#include <array>
#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace velnor::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

/// The most a first request's head may take before the front gives up on it.
constexpr std::size_t kMaximumHead = std::size_t{64} * 1024;

/// One client connection and the backend connection it was routed to.
class Relay : public std::enable_shared_from_this<Relay> {
public:
  // The backend shares the client's executor, so all of a relay's handlers run on the front's
  // thread; closeNotify is copied here, so a later change reaches only relays accepted after it.
  Relay(tcp::socket socket, asio::ssl::context& tls, std::uint16_t pushServicePort,
        std::uint16_t gatewayPort, bool closeNotify)
      : client_(std::move(socket), tls), backend_(client_.get_executor()),
        pushServicePort_(pushServicePort), gatewayPort_(gatewayPort), closeNotify_(closeNotify) {}

  // Needs a shared_ptr owner already, since each handler keeps the relay alive through
  // shared_from_this.
  void run() {
    client_.async_handshake(asio::ssl::stream_base::server,
                            [self = shared_from_this()](const error_code& error) {
                              if (error)
                                return self->close();
                              self->readHead();
                            });
  }

  // Closing cancels pending operations, whose handlers then fail and drop their references,
  // freeing the relay; errors are ignored because a socket may be closed already.
  void close() {
    error_code ignored;
    client_.lowest_layer().close(ignored);
    backend_.close(ignored);
  }

private:
  // Everything read is appended to head_, so bytes past the request line go to the backend with
  // it; the size limit is checked only after appending.
  void readHead() {
    client_.async_read_some(asio::buffer(up_), [self = shared_from_this()](const error_code& error,
                                                                           std::size_t length) {
      if (error)
        return self->close();
      self->head_.append(self->up_.data(), length);
      const auto lineEnd = self->head_.find("\r\n");
      if (lineEnd == std::string::npos)
        return self->head_.size() > kMaximumHead ? self->close() : self->readHead();
      self->route(self->head_.substr(0, lineEnd));
    });
  }

  /// "GET /ws?appid=... HTTP/1.1" goes to the gateway, every other request to the push service.
  void route(const std::string& requestLine) {
    // For "GET /ws?appid=1 HTTP/1.1" the space is at 3 and the three characters from 4 are "/ws",
    // so the gateway wins; any target starting with them matches, and a line with no space goes to
    // the push service.
    const auto targetStart = requestLine.find(' ');
    const bool gateway =
        targetStart != std::string::npos && requestLine.compare(targetStart + 1, 3, "/ws") == 0;
    const tcp::endpoint backend(asio::ip::make_address("127.0.0.1"),
                                gateway ? gatewayPort_ : pushServicePort_);
    backend_.async_connect(backend, [self = shared_from_this()](const error_code& error) {
      if (error)
        return self->close();
      // All of head_ is written before either pump starts, so the backend receives the first
      // request before anything later.
      asio::async_write(self->backend_, asio::buffer(self->head_),
                        [self](const error_code& writeError, std::size_t) {
                          if (writeError)
                            return self->close();
                          self->pumpUp();
                          self->pumpDown();
                        });
    });
  }

  /// Client to backend; at the client's end the backend is told no more is coming, and the
  /// relay lasts until the backend ends too, so nothing the client sent last is cut off.
  void pumpUp() {
    client_.async_read_some(asio::buffer(up_), [self = shared_from_this()](const error_code& error,
                                                                           std::size_t length) {
      // Any read error, the client's orderly end included, half-closes only the backend's send
      // side.
      if (error) {
        error_code ignored;
        self->backend_.shutdown(tcp::socket::shutdown_send, ignored);
        return;
      }
      asio::async_write(self->backend_, asio::buffer(self->up_.data(), length),
                        [self](const error_code& writeError, std::size_t) {
                          if (writeError)
                            return self->close();
                          self->pumpUp();
                        });
    });
  }

  /// Backend to client; the backend's end ends the relay, with a TLS close as a service ends
  /// its connections. A client that has gone is no reason to cut the backend short: what the
  /// backend still sends is read and dropped until it ends by itself, so it finishes its own
  /// closing handshake undisturbed.
  void pumpDown() {
    backend_.async_read_some(asio::buffer(down_), [self = shared_from_this()](
                                                      const error_code& error, std::size_t length) {
      if (error) {
        // Without close_notify, or with the client gone, the sockets are simply closed; otherwise
        // a TLS close goes first, and the sockets close whatever its result.
        if (self->clientGone_ || !self->closeNotify_)
          return self->close();
        return self->client_.async_shutdown([self](const error_code&) { self->close(); });
      }
      if (self->clientGone_)
        return self->pumpDown();
      asio::async_write(self->client_, asio::buffer(self->down_.data(), length),
                        [self](const error_code& writeError, std::size_t) {
                          if (writeError)
                            self->clientGone_ = true;
                          self->pumpDown();
                        });
    });
  }

  asio::ssl::stream<tcp::socket> client_;
  tcp::socket backend_;
  std::uint16_t pushServicePort_;
  std::uint16_t gatewayPort_;
  bool closeNotify_;
  std::string head_;
  bool clientGone_ = false;
  std::array<char, 16384> up_{};
  std::array<char, 16384> down_{};
};

} // namespace

class PushServiceFront::Impl {
public:
  // Members are built in declaration order, so context_ exists before the guard and acceptor use
  // it; port 0 takes a free port, stored so bringUp can reopen the same one, and the thread starts
  // last, kept running by the guard while idle.
  Impl(const ServerIdentity& identity, std::uint16_t pushServicePort, std::uint16_t gatewayPort)
      : tls_(asio::ssl::context::tls_server), guard_(asio::make_work_guard(context_)),
        acceptor_(context_), pushServicePort_(pushServicePort), gatewayPort_(gatewayPort) {
    tls_.use_certificate_chain(asio::buffer(identity.certificatePEM));
    tls_.use_private_key(asio::buffer(identity.privateKeyPEM), asio::ssl::context::pem);
    listen(0);
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] { context_.run(); });
  }

  // Closing everything and releasing the work guard on the thread lets run() return once pending
  // handlers finish; the join comes before the members those handlers use are destroyed.
  ~Impl() {
    onThread([this] {
      closeEverything();
      guard_.reset();
    });
    thread_.join();
  }

  std::uint16_t port() const { return port_; }

  void takeDown() {
    onThread([this] { closeEverything(); });
  }

  void endWithCloseNotify(bool closeNotify) {
    onThread([this, closeNotify] { closeNotify_ = closeNotify; });
  }

  // Reopens only a closed acceptor, so a second call leaves a listening one alone.
  void bringUp() {
    onThread([this] {
      if (!acceptor_.is_open())
        listen(port_);
    });
  }

private:
  void listen(std::uint16_t port) {
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen();
    accept();
  }

  void accept() {
    // An error, such as the acceptor being closed by takeDown, ends the loop; listen starts it
    // again.
    acceptor_.async_accept([this](const error_code& error, tcp::socket socket) {
      if (error)
        return;
      auto relay = std::make_shared<Relay>(std::move(socket), tls_, pushServicePort_, gatewayPort_,
                                           closeNotify_);
      // Only weak references are kept, so finished relays are not held alive; expired ones are
      // pruned on each accept.
      std::erase_if(relays_, [](const auto& weak) { return weak.expired(); });
      relays_.push_back(relay);
      relay->run();
      accept();
    });
  }

  void closeEverything() {
    error_code ignored;
    acceptor_.close(ignored);
    for (const auto& weak : relays_)
      if (auto relay = weak.lock())
        relay->close();
    relays_.clear();
  }

  /// Runs `work` on the front's thread and waits for it.
  void onThread(std::function<void()> work) {
    std::promise<void> done;
    auto future = done.get_future();
    asio::post(context_, [&] {
      work();
      done.set_value();
    });
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
      throw std::runtime_error("the push service's front did not answer");
  }

  asio::io_context context_;
  asio::ssl::context tls_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  tcp::acceptor acceptor_;
  std::uint16_t pushServicePort_;
  std::uint16_t gatewayPort_;
  std::uint16_t port_ = 0;
  bool closeNotify_ = true;
  std::vector<std::weak_ptr<Relay>> relays_;
  std::thread thread_;
};

PushServiceFront::PushServiceFront(const ServerIdentity& identity, std::uint16_t pushServicePort,
                                   std::uint16_t gatewayPort)
    : impl_(std::make_unique<Impl>(identity, pushServicePort, gatewayPort)) {}

PushServiceFront::~PushServiceFront() = default;

std::uint16_t PushServiceFront::port() const {
  return impl_->port();
}

std::string PushServiceFront::baseURL() const {
  return "https://127.0.0.1:" + std::to_string(port()) + "/api/v1";
}

void PushServiceFront::takeDown() {
  impl_->takeDown();
}

void PushServiceFront::bringUp() {
  impl_->bringUp();
}

void PushServiceFront::endWithCloseNotify(bool closeNotify) {
  impl_->endWithCloseNotify(closeNotify);
}

} // namespace velnor::testing
