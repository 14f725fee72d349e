#include "ombrix-sdk/OmbrixWebSocketConnection.h"

#include "platform/dispatch/DispatchClock.h"
#include "platform/dispatch/DispatchPrecondition.h"
#include "platform/foundation/UTF8.h"

#include <algorithm>
#include <boost/url/encode.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <cctype>
#include <utility>

namespace ombrix {

using platform::DispatchQueue;
using platform::WebSocketTask;

namespace {

bool isHTTPClientError(const std::shared_ptr<WebSocketTask>& task) {
  const auto response = task ? task->response() : std::nullopt;
  return response && response->statusCode >= 400 && response->statusCode <= 499;
}

/// The close reason as text: absent without reason bytes or when they are not UTF-8.
std::optional<std::string> decodeReason(const std::optional<std::vector<std::uint8_t>>& bytes) {
  if (!bytes)
    return std::nullopt;
  std::string text(bytes->begin(), bytes->end());
  if (!platform::isValidUTF8(text))
    return std::nullopt;
  return text;
}

/// A query value with everything but the unreserved characters percent-encoded, so that no
/// reader takes a "+" for a space or an "&" for the next field.
std::string encodeQueryValue(std::string_view value) {
  return boost::urls::encode(value, boost::urls::unreserved_chars);
}

} // namespace

std::shared_ptr<OmbrixWebSocketConnection> OmbrixWebSocketConnection::create(std::string baseUrl,
                                                                             std::string appId,
                                                                             std::string appKey,
                                                                             std::string token) {
  std::shared_ptr<OmbrixWebSocketConnection> connection(new OmbrixWebSocketConnection(
      std::move(baseUrl), std::move(appId), std::move(appKey), std::move(token)));
  // An ephemeral session that waits for connectivity and keeps sockets in the background: the
  // stand-in stores nothing and takes the machine to be online, so only the time-out remains.
  auto configuration = platform::URLSessionConfiguration::defaultConfiguration();
  configuration.timeoutIntervalForRequest = sessionRequestTimeout.count();
  // The session holds its delegate weakly and has a delegate queue of its own.
  connection->session_ =
      std::make_unique<platform::WebSocketSession>(configuration, connection->weak_from_this());
  return connection;
}

OmbrixWebSocketConnection::OmbrixWebSocketConnection(std::string baseUrl, std::string appId,
                                                     std::string appKey, std::string token)
    : baseUrl_(std::move(baseUrl)), appId_(std::move(appId)), appKey_(std::move(appKey)),
      token_(std::move(token)) {}

OmbrixWebSocketConnection::~OmbrixWebSocketConnection() {
  // A valid repeating timer stays scheduled on its own; the session is invalidated and cancels
  // its tasks when it goes, so no event reaches this object afterwards.
  stateQueue_.sync([this] { stopPingTimerOnStateQueue(); });
}

std::shared_ptr<OmbrixWebSocketConnection::Listener> OmbrixWebSocketConnection::listener() const {
  std::shared_ptr<Listener> result;
  stateQueue_.sync([&] { result = listener_.lock(); });
  return result;
}

void OmbrixWebSocketConnection::setListener(std::weak_ptr<Listener> listener) {
  stateQueue_.sync([&] { listener_ = std::move(listener); });
}

bool OmbrixWebSocketConnection::isActive() const {
  bool active = false;
  stateQueue_.sync([&] { active = active_; });
  return active;
}

OmbrixWebSocketConnection::TaskPointer OmbrixWebSocketConnection::task() const {
  TaskPointer current;
  stateQueue_.sync([&] { current = task_; });
  return current;
}

OmbrixWebSocketConnection::StateSnapshot OmbrixWebSocketConnection::stateSnapshot() const {
  StateSnapshot snapshot;
  stateQueue_.sync([&] {
    snapshot = StateSnapshot{active_, task_ != nullptr, reconnectPending_,
                             pingTimer_ != nullptr && pingTimer_->isValid(), reconnectDelay_};
  });
  return snapshot;
}

std::optional<platform::URL> OmbrixWebSocketConnection::makeURL() const {
  auto base = boost::urls::parse_uri_reference(baseUrl_);
  if (!base)
    return std::nullopt;
  std::string scheme(base->scheme());
  std::ranges::transform(scheme, scheme.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  boost::urls::url url;
  url.set_scheme(scheme == "https" ? "wss" : "ws");
  if (base->has_authority()) {
    url.set_encoded_host(base->encoded_host());
    if (base->has_port())
      url.set_port(base->port());
  }
  url.set_path("/ws");
  url.set_encoded_query("appid=" + encodeQueryValue(appId_) + "&appkey=" +
                        encodeQueryValue(appKey_) + "&token=" + encodeQueryValue(token_));
  return platform::URL::fromString(url.buffer());
}

void OmbrixWebSocketConnection::connect() {
  bool activated = false;
  stateQueue_.sync([&] { activated = activateOnStateQueue(); });
  if (activated)
    startTask();
}

void OmbrixWebSocketConnection::startTask() {
  auto url = makeURL();
  if (!url)
    return; // Stalled: active, with nothing to connect to.
  auto task = session_->webSocketTask(platform::URLRequest(
      std::move(*url), platform::URLRequest::CachePolicy::useProtocolCachePolicy,
      static_cast<double>(requestTimeout.count())));
  bool installed = false;
  stateQueue_.sync([&] { installed = installTaskOnStateQueue(task); });
  if (!installed)
    return; // Another start won, or the owner disconnected meanwhile: dropped unstarted.
  // The receive and the ping timer are in place before the socket can report anything.
  readLoop(task);
  startPing(task);
  task->resume();
}

void OmbrixWebSocketConnection::readLoop(const TaskPointer& task) {
  task->receive([weakSelf = weak_from_this(), weakTask = std::weak_ptr<WebSocketTask>(task)](
                    std::variant<platform::WebSocketMessage, platform::Error> result) {
    auto self = weakSelf.lock();
    auto current = weakTask.lock();
    if (!self || !current || self->task() != current)
      return; // That task's loop ends.
    if (std::holds_alternative<platform::WebSocketMessage>(result))
      return self->readLoop(current); // Discarded: the gateway's messages mean nothing here.
    self->handleFailure(std::get<platform::Error>(result), current);
  });
}

void OmbrixWebSocketConnection::startPing(const TaskPointer& task) {
  stateQueue_.sync([&] { startPingTimerOnStateQueue(task); });
}

void OmbrixWebSocketConnection::firePing() {
  auto current = task();
  if (!current)
    return;
  current->sendPing([weakSelf = weak_from_this(), weakTask = std::weak_ptr<WebSocketTask>(current)](
                        const std::optional<platform::Error>& error) {
    auto self = weakSelf.lock();
    if (self && error)
      self->handleFailure(*error, weakTask.lock());
  });
}

bool OmbrixWebSocketConnection::claimDeath(const TaskPointer& task) {
  bool claimed = false;
  stateQueue_.sync([&] { claimed = claimDeathOnStateQueue(task); });
  return claimed;
}

void OmbrixWebSocketConnection::handleFailure(const platform::Error& error,
                                              const TaskPointer& task) {
  if (!claimDeath(task))
    return;
  if (!isActive())
    return;
  // The reconnect is armed before the report leaves, so a listener that hears of the failure
  // finds the wait already running.
  if (!isHTTPClientError(task))
    scheduleReconnect();
  postToListener([error](Listener& listener) { listener.wsDidFail(error); });
}

void OmbrixWebSocketConnection::scheduleReconnect() {
  stateQueue_.sync([&] { armReconnectOnStateQueue(); });
}

void OmbrixWebSocketConnection::endReconnectWait() {
  bool active = false;
  stateQueue_.sync([&] { active = endReconnectWaitOnStateQueue(); });
  if (active)
    startTask();
}

void OmbrixWebSocketConnection::reconnectIfNeeded() {
  bool idle = false;
  stateQueue_.sync([&] {
    platform::dispatchPrecondition(stateQueue_);
    idle = active_ && !task_ && !reconnectPending_;
    if (idle)
      reconnectDelay_ = initialReconnectDelay;
  });
  if (idle)
    scheduleReconnect();
}

void OmbrixWebSocketConnection::disconnect() {
  TaskPointer current;
  stateQueue_.sync([&] { current = deactivateOnStateQueue(); });
  if (current)
    current->cancel(closeCodeGoingAway);
}

void OmbrixWebSocketConnection::postToListener(std::function<void(Listener&)> report) {
  DispatchQueue::main().async([weakSelf = weak_from_this(), report = std::move(report)] {
    auto self = weakSelf.lock();
    if (!self)
      return;
    if (auto listener = self->listener())
      report(*listener);
  });
}

// The session's events.

void OmbrixWebSocketConnection::webSocketTaskDidOpen(const TaskPointer& task,
                                                     const std::optional<std::string>&) {
  // A socket that opened just as the owner disconnected it (or that another start replaced) is
  // not the connection's: its open is neither timed nor reported.
  bool current = false;
  stateQueue_.sync([&] {
    platform::dispatchPrecondition(stateQueue_);
    current = task == task_;
    if (current)
      openSince_ = platform::DispatchClock::now();
  });
  if (current)
    postToListener([](Listener& listener) { listener.wsDidOpen(); });
}

void OmbrixWebSocketConnection::webSocketTaskDidClose(
    const TaskPointer& task, int closeCode,
    const std::optional<std::vector<std::uint8_t>>& reason) {
  if (!claimDeath(task))
    return;
  auto text = decodeReason(reason);
  bool active = false;
  stateQueue_.sync([&] {
    maybeResetBackoffOnStateQueue();
    active = active_;
  });
  if (active && std::ranges::find(finalCloseCodes, closeCode) == finalCloseCodes.end())
    scheduleReconnect();
  postToListener([closeCode, text = std::move(text)](Listener& listener) {
    listener.wsDidClose(closeCode, text);
  });
}

void OmbrixWebSocketConnection::taskDidComplete(const TaskPointer& task,
                                                const std::optional<platform::Error>& error) {
  if (isHTTPClientError(task)) {
    // The credentials were refused: reported once, active or not, and never retried here.
    if (claimDeath(task)) {
      const int status = task->response()->statusCode;
      auto reported = error.value_or(platform::Error{
          std::string(errorDomain), status, "auth failed: HTTP " + std::to_string(status), {}});
      postToListener(
          [reported = std::move(reported)](Listener& listener) { listener.wsDidFail(reported); });
    }
    return;
  }
  if (error)
    handleFailure(*error, task);
}

// Steps on the state queue.

bool OmbrixWebSocketConnection::activateOnStateQueue() {
  platform::dispatchPrecondition(stateQueue_);
  if (active_)
    return false;
  active_ = true;
  return true;
}

bool OmbrixWebSocketConnection::installTaskOnStateQueue(const TaskPointer& task) {
  platform::dispatchPrecondition(stateQueue_);
  if (task_ || !active_)
    return false;
  task_ = task;
  return true;
}

void OmbrixWebSocketConnection::startPingTimerOnStateQueue(const TaskPointer& task) {
  platform::dispatchPrecondition(stateQueue_);
  if (task_ != task)
    return; // That task ended already; a timer now would ping nobody until the next start.
  stopPingTimerOnStateQueue();
  pingTimer_ = platform::RepeatingTimer::schedule(DispatchQueue::global(), pingInterval,
                                                  [weakSelf = weak_from_this()] {
                                                    if (auto self = weakSelf.lock())
                                                      self->firePing();
                                                  });
}

void OmbrixWebSocketConnection::stopPingTimerOnStateQueue() {
  platform::dispatchPrecondition(stateQueue_);
  if (pingTimer_) {
    pingTimer_->invalidate();
    pingTimer_.reset();
  }
}

bool OmbrixWebSocketConnection::claimDeathOnStateQueue(const TaskPointer& task) {
  platform::dispatchPrecondition(stateQueue_);
  if (!task || task != task_)
    return false;
  task_.reset();
  // The ping timer belongs to the task that just ended; stopping it in the same step keeps a
  // task started meanwhile from losing its own.
  stopPingTimerOnStateQueue();
  return true;
}

void OmbrixWebSocketConnection::armReconnectOnStateQueue() {
  platform::dispatchPrecondition(stateQueue_);
  if (reconnectPending_)
    return;
  reconnectPending_ = true;
  const double wait = reconnectDelay_;
  reconnectDelay_ = std::min(2 * wait, maxReconnectDelay);
  // Armed in the same step, so whoever sees the reconnect pending knows its wait has started.
  DispatchQueue::global().asyncAfter(std::chrono::duration_cast<platform::DispatchClock::duration>(
                                         std::chrono::duration<double>(wait)),
                                     [weakSelf = weak_from_this()] {
                                       if (auto self = weakSelf.lock())
                                         self->endReconnectWait();
                                     });
}

bool OmbrixWebSocketConnection::endReconnectWaitOnStateQueue() {
  platform::dispatchPrecondition(stateQueue_);
  reconnectPending_ = false;
  return active_;
}

void OmbrixWebSocketConnection::maybeResetBackoffOnStateQueue() {
  platform::dispatchPrecondition(stateQueue_);
  if (openSince_ && platform::DispatchClock::now() - *openSince_ >=
                        std::chrono::duration<double>(backoffResetAfter))
    reconnectDelay_ = initialReconnectDelay;
  openSince_.reset();
}

OmbrixWebSocketConnection::TaskPointer OmbrixWebSocketConnection::deactivateOnStateQueue() {
  platform::dispatchPrecondition(stateQueue_);
  active_ = false;
  stopPingTimerOnStateQueue();
  return std::exchange(task_, nullptr);
}

} // namespace ombrix
