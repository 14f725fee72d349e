#pragma once

#include "platform/dispatch/DispatchClock.h"
#include "platform/dispatch/OneShotTimer.h"
#include "platform/foundation/Error.h"
#include "platform/url/URLError.h"
#include "platform/url/URLRequest.h"

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>

namespace platform {

namespace detail {
struct SessionCore;
class HTTPConnection;
struct ExchangeOutcome;
} // namespace detail

/// One request and its reply, made by a `URLSession`.
///
/// The completion receives the reply bytes and the HTTP response, or the URL-loading error that
/// ended the task (then neither bytes nor response): `timedOut`, `cannotFindHost`,
/// `cannotConnectToHost`, `notConnectedToInternet`, `secureConnectionFailed`,
/// `networkConnectionLost`, `badServerResponse`, `dataLengthExceedsMaximum`, `cancelled`, and
/// `badURL` / `unsupportedURL` for a URL without a host or of another scheme than http and https,
/// and `badURL` for header fields that cannot go on the wire as they are (a name or value holding
/// a CR, an LF or a NUL); such a request is refused before anything is sent.
///
/// A request that fails on a kept connection before any byte of a reply arrived, because the
/// server had closed that connection meanwhile, is sent once more on a new connection when that
/// is safe: its method is idempotent (GET, HEAD, PUT, DELETE, OPTIONS, TRACE), or no byte of it
/// was written on the closed connection. Any other request (a POST the server may have read
/// whole before it closed) fails with `networkConnectionLost` rather than arrive twice.
class URLSessionDataTask : public std::enable_shared_from_this<URLSessionDataTask> {
public:
  enum class State { running, suspended, canceling, completed };
  using Completion =
      std::function<void(std::optional<Data> data, std::optional<HTTPURLResponse> response,
                         std::optional<Error> error)>;

  URLSessionDataTask(std::shared_ptr<detail::SessionCore> session, URLRequest request,
                     Completion completion);
  ~URLSessionDataTask();
  URLSessionDataTask(const URLSessionDataTask&) = delete;
  URLSessionDataTask& operator=(const URLSessionDataTask&) = delete;

  /// Starts the task; later calls do nothing.
  void resume();
  /// Ends the task with `cancelled` unless it has completed; a suspended task completes at once
  /// (on the delegate queue).
  void cancel();
  State state() const { return state_.load(); }
  const URLRequest& originalRequest() const { return request_; }

private:
  enum class Abort { none, cancelled, timedOut };

  void start();
  static boost::asio::awaitable<void> run(std::shared_ptr<URLSessionDataTask> self);
  boost::asio::awaitable<void> perform();
  void noteProgress();
  void armIdleTimer();
  void abort(Abort reason);
  void fail(URLErrorCode code);
  void finish(std::optional<Data> data, std::optional<HTTPURLResponse> response,
              std::optional<Error> error);

  const std::shared_ptr<detail::SessionCore> session_;
  const URLRequest request_;
  Completion completion_;
  std::atomic<State> state_{State::suspended};
  std::atomic<bool> resumed_{false};
  DispatchClock::time_point startTime_{};

  // Used on the session's queue only.
  Abort abort_ = Abort::none;
  DispatchClock::time_point lastProgress_{};
  DispatchClock::duration idleTimeout_{};
  std::shared_ptr<detail::HTTPConnection> connection_;
  std::optional<OneShotTimer> idleTimer_;
  std::optional<OneShotTimer> resourceTimer_;
};

} // namespace platform
