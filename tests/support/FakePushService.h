#pragma once

#include "tests/support/TestPKI.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace velnor::testing {

/// A request as the fake push service read it.
struct RecordedRequest {
  std::string method;
  std::string target;
  /// In the order they came, names as sent.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  /// Which connection carried it (1 for the first one accepted) and which request on that
  /// connection it was (1 for the first).
  std::size_t connection = 0;
  std::size_t indexOnConnection = 0;

  /// The value of the first header named `name` (any case), or absent.
  std::optional<std::string> header(const std::string& name) const;
};

/// What the fake service does with a request.
struct Reply {
  enum class Framing { contentLength, chunked, untilClose };
  enum class Action {
    respond,           ///< send the reply
    neverAnswer,       ///< keep the connection open and send nothing
    reset,             ///< reset the connection (TCP RST) without a reply
    closeWithoutReply, ///< close the connection without a reply
    truncateBody,      ///< announce the body's length plus 10, send the body, close
  };

  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  Framing framing = Framing::contentLength;
  Action action = Action::respond;
  /// Close the connection after this reply.
  bool close = false;
  /// When set, sent as it is instead of a reply built from the fields above.
  std::optional<std::string> raw;

  static Reply json(int status, std::string body) {
    Reply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.headers = {{"Content-Type", "application/json"}};
    return reply;
  }
  static Reply doing(Action action) {
    Reply reply;
    reply.action = action;
    return reply;
  }
};

/// A fake of the push service's HTTP API on a loopback port, plain or TLS, served by a thread of
/// its own. It records every request and answers each with the next queued reply, or with what
/// a responder function decides, or with the default reply. Connections stay open between
/// requests (HTTP/1.1 keep-alive) until a reply closes them or `closeIdleConnections()`.
class FakePushService {
public:
  enum class Transport { plain, tls };
  using Responder = std::function<Reply(const RecordedRequest&)>;

  /// A plain service, or a TLS one with the run's trusted identity.
  explicit FakePushService(Transport transport = Transport::plain);
  /// A TLS service presenting `identity`.
  explicit FakePushService(const ServerIdentity& identity);
  ~FakePushService();
  FakePushService(const FakePushService&) = delete;
  FakePushService& operator=(const FakePushService&) = delete;

  std::uint16_t port() const { return port_; }
  /// "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>".
  std::string origin() const;
  /// The origin with the API's path "/api/v1".
  std::string baseURL() const { return origin() + "/api/v1"; }

  /// Answers the next request not yet answered with `reply` (queued in order).
  void enqueue(Reply reply);
  /// Answers requests for which no reply is queued; by default 200 with an empty JSON object.
  void setDefaultReply(Reply reply);
  /// Decides every reply instead of the queue and the default.
  void setResponder(Responder responder);

  /// Every request read so far.
  std::vector<RecordedRequest> requests() const;
  /// Waits until `count` requests have been read and returns them; throws after a long hang guard.
  std::vector<RecordedRequest> waitForRequests(std::size_t count) const;
  /// Connections accepted, and TLS handshakes completed.
  std::size_t connectionsAccepted() const { return accepted_.load(); }
  std::size_t handshakes() const { return handshakes_.load(); }
  /// Waits until `count` connections have been accepted; throws after a long hang guard.
  void waitForConnections(std::size_t count) const;

  /// Closes every open connection between two requests: at once when it waits for its next
  /// request, else once its current reply is out. Returns once they are all closed.
  void closeIdleConnections();
  /// Resets (TCP RST) every connection waiting for its next request, the others once their
  /// current reply is out. Returns once they are all closed.
  void resetIdleConnections();

private:
  struct Server;
  friend struct Server;
  void record(RecordedRequest request);
  Reply replyFor(const RecordedRequest& request);
  void noteAccepted();
  void noteHandshake() { ++handshakes_; }
  void noteClosed(std::size_t id);
  void closeConnections(bool reset);

  std::uint16_t port_ = 0;
  bool secure_ = false;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<RecordedRequest> requests_;
  std::set<std::size_t> closed_;
  std::deque<Reply> queued_;
  Reply defaultReply_ = Reply::json(200, "{}");
  Responder responder_;
  std::atomic<std::size_t> accepted_{0};
  std::atomic<std::size_t> handshakes_{0};
  std::unique_ptr<Server> server_;
};

} // namespace velnor::testing
