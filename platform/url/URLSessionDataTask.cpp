#include "platform/url/URLSessionDataTask.h"

#include "platform/dispatch/DispatchPrecondition.h"
#include "platform/url/detail/HTTPConnection.h"
#include "platform/url/detail/SessionCore.h"

#include <algorithm>
#include <array>
#include <boost/algorithm/string/case_conv.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/beast/http/verb.hpp>
#include <chrono>
#include <cmath>
#include <string_view>

namespace platform {

namespace http = boost::beast::http;

namespace {

DispatchClock::duration seconds(double value) {
  return std::chrono::duration_cast<DispatchClock::duration>(std::chrono::duration<double>(value));
}

/// The interval `value` when it is a usable one, else `fallback`.
double usableInterval(double value, double fallback) {
  return std::isfinite(value) && value > 0 ? value : fallback;
}

/// True for the methods whose request means the same whether it arrives once or more: the server
/// may have read and acted on a request whose connection then closed without a reply.
bool isIdempotent(std::string_view method) {
  static constexpr std::array<std::string_view, 6> kIdempotent{"GET",    "HEAD",    "PUT",
                                                               "DELETE", "OPTIONS", "TRACE"};
  return std::ranges::find(kIdempotent, method) != kIdempotent.end();
}

std::string hostHeader(const URL& url, const detail::Origin& origin) {
  std::string host = origin.host;
  if (host.find(':') != std::string::npos)
    host = "[" + host + "]";
  if (url.port())
    host += ":" + std::to_string(origin.port);
  return host;
}

} // namespace

URLSessionDataTask::URLSessionDataTask(std::shared_ptr<detail::SessionCore> session,
                                       URLRequest request, Completion completion)
    : session_(std::move(session)), request_(std::move(request)),
      completion_(std::move(completion)) {}

URLSessionDataTask::~URLSessionDataTask() = default;

void URLSessionDataTask::resume() {
  if (resumed_.exchange(true))
    return;
  startTime_ = DispatchClock::now();
  session_->queue.async([self = shared_from_this()] { self->start(); });
}

void URLSessionDataTask::cancel() {
  session_->queue.async([self = shared_from_this()] {
    if (self->state_ == State::completed)
      return;
    if (self->state_ == State::suspended)
      self->finish(std::nullopt, std::nullopt, urlError(URLErrorCode::cancelled));
    else
      self->abort(Abort::cancelled);
  });
}

void URLSessionDataTask::start() {
  dispatchPrecondition(session_->queue);
  if (state_ != State::suspended)
    return;
  state_ = State::running;
  const auto& configuration = session_->configuration;
  const double requestInterval = usableInterval(configuration.timeoutIntervalForRequest, 60.0);
  idleTimeout_ =
      seconds(std::min(requestInterval, usableInterval(request_.timeoutInterval, requestInterval)));
  lastProgress_ = startTime_;
  // The time-outs bound a request the app's end waits for, so they fire while it waits.
  idleTimer_.emplace(session_->queue, TaskShutdownBehavior::continueOnShutdown);
  resourceTimer_.emplace(session_->queue, TaskShutdownBehavior::continueOnShutdown);
  armIdleTimer();
  // Both time-outs count from `resume`, whenever the queue got to the task.
  const auto resourceDeadline =
      startTime_ + seconds(usableInterval(configuration.timeoutIntervalForResource, 604800.0));
  resourceTimer_->startAt(resourceDeadline, [this] { abort(Abort::timedOut); });
  boost::asio::co_spawn(session_->queue.executor(), run(shared_from_this()), boost::asio::detached);
}

boost::asio::awaitable<void> URLSessionDataTask::run(std::shared_ptr<URLSessionDataTask> self) {
  co_await self->perform();
}

void URLSessionDataTask::noteProgress() {
  lastProgress_ = DispatchClock::now();
}

void URLSessionDataTask::armIdleTimer() {
  idleTimer_->startAt(lastProgress_ + idleTimeout_, [this] {
    if (DispatchClock::now() - lastProgress_ >= idleTimeout_)
      abort(Abort::timedOut);
    else
      armIdleTimer();
  });
}

void URLSessionDataTask::abort(Abort reason) {
  dispatchPrecondition(session_->queue);
  if (abort_ != Abort::none || state_ == State::completed)
    return;
  abort_ = reason;
  if (reason == Abort::cancelled)
    state_ = State::canceling;
  if (connection_)
    connection_->abort();
}

void URLSessionDataTask::fail(URLErrorCode code) {
  if (abort_ == Abort::cancelled)
    code = URLErrorCode::cancelled;
  else if (abort_ == Abort::timedOut)
    code = URLErrorCode::timedOut;
  if (connection_)
    connection_->abort();
  finish(std::nullopt, std::nullopt, urlError(code));
}

void URLSessionDataTask::finish(std::optional<Data> data, std::optional<HTTPURLResponse> response,
                                std::optional<Error> error) {
  dispatchPrecondition(session_->queue);
  if (idleTimer_)
    idleTimer_->stop();
  if (resourceTimer_)
    resourceTimer_->stop();
  connection_.reset();
  state_ = State::completed;
  auto completion = std::move(completion_);
  completion_ = nullptr;
  if (completion)
    completion(std::move(data), std::move(response), std::move(error));
}

boost::asio::awaitable<void> URLSessionDataTask::perform() {
  const URL& url = request_.url;
  const std::string scheme = url.scheme();
  if (scheme != "http" && scheme != "https") {
    fail(scheme.empty() && url.host().empty() ? URLErrorCode::badURL
                                              : URLErrorCode::unsupportedURL);
    co_return;
  }
  detail::Origin origin{scheme == "https", boost::algorithm::to_lower_copy(url.host()),
                        url.port().value_or(scheme == "https" ? 443 : 80)};
  if (origin.host.empty()) {
    fail(URLErrorCode::badURL);
    co_return;
  }
  // A header field holding a line break would end its line early and put the rest on the wire as
  // fields, or a request, of their own. Such a request cannot be sent as it was asked for, so it
  // fails like one whose URL cannot be loaded, before a connection is opened.
  if (!headerFieldsAreSendable(request_.headerFields)) {
    fail(URLErrorCode::badURL);
    co_return;
  }

  detail::HTTPRequestMessage message;
  const auto verb = http::string_to_verb(request_.httpMethod);
  if (verb == http::verb::unknown)
    message.method_string(request_.httpMethod);
  else
    message.method(verb);
  message.target(url.requestTarget());
  message.version(11);
  if (!request_.value("Host"))
    message.set(http::field::host, hostHeader(url, origin));
  for (const auto& [field, value] : request_.headerFields)
    message.insert(field, value);
  if (!request_.value("Accept"))
    message.set(http::field::accept, "*/*");
  if (request_.httpBody)
    message.body() = request_.httpBody->bytes;
  message.prepare_payload();
  const bool headOnly = verb == http::verb::head;
  const auto progress = [this] { noteProgress(); };

  // One more try on a new connection when a kept one turns out to have been closed, for a request
  // that may safely arrive twice or of which the closed connection carried nothing.
  const bool idempotent = isIdempotent(request_.httpMethod);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (abort_ != Abort::none) {
      fail(URLErrorCode::cancelled);
      co_return;
    }
    connection_ = attempt == 0 ? session_->pool.take(origin) : nullptr;
    const bool reused = connection_ != nullptr;
    if (!reused) {
      connection_ = std::make_shared<detail::HTTPConnection>(session_->queue.executor(), origin);
      if (auto failure = co_await connection_->open(progress)) {
        fail(detail::urlErrorCode(failure->stage, failure->error));
        co_return;
      }
    }
    auto outcome = co_await connection_->exchange(
        message, headOnly, session_->configuration.maximumResponseBodySize, progress);
    if (abort_ != Abort::none) {
      fail(URLErrorCode::cancelled);
      co_return;
    }
    if (outcome.failure) {
      if (reused && !outcome.replyStarted && (idempotent || !outcome.requestStarted) &&
          detail::isConnectionLoss(outcome.failure->error)) {
        connection_->abort();
        continue;
      }
      fail(detail::urlErrorCode(outcome.failure->stage, outcome.failure->error));
      co_return;
    }

    auto& reply = *outcome.response;
    HTTPURLResponse response{url, static_cast<int>(reply.result_int()), {}};
    for (const auto& field : reply)
      response.headerFields.emplace_back(std::string(field.name_string()),
                                         std::string(field.value()));
    Data data{std::move(reply.body())};
    session_->pool.put(std::move(connection_));
    finish(std::move(data), std::move(response), std::nullopt);
    co_return;
  }
}

} // namespace platform
