/*
 * Forwards each call a task takes onto its channel's serial queue, capturing `shared_from_this()`
 * so the task outlives the queued work; the task must therefore be owned by a `shared_ptr`. The
 * response and state are kept under `mutex_`, so they can be read from any thread while the
 * channel updates them.
 */
#include "platform/url/WebSocketTask.h"

#include "platform/dispatch/WorkInFlight.h"
#include "platform/url/WebSocketChannel.h"
#include "platform/url/WebSocketSession.h"

#include <utility>

namespace platform {

WebSocketTask::WebSocketTask(URLRequest request,
                             std::shared_ptr<detail::WebSocketSessionCore> session,
                             std::uint64_t identifier)
    : request_(std::move(request)), session_(std::move(session)), identifier_(identifier),
      channel_(std::make_unique<detail::WebSocketChannel>(*this)) {}

WebSocketTask::~WebSocketTask() = default;

void WebSocketTask::resume() {
  {
    std::lock_guard lock(mutex_);
    // Only a suspended task moves to running, so only the first `resume` posts the channel's
    // start; later calls, or calls after completion, do nothing.
    if (state_ != State::suspended)
      return;
    state_ = State::running;
  }
  channel_->queue().async([self = shared_from_this()] { self->channel_->resume(); });
}

// No state is checked here: the channel decides what a receive gets, whatever phase it is in.
void WebSocketTask::receive(ReceiveCompletion completion) {
  channel_->queue().async(
      [self = shared_from_this(), completion = std::move(completion)]() mutable {
        self->channel_->receive(std::move(completion));
      });
}

void WebSocketTask::sendPing(PongHandler pongReceiveHandler) {
  channel_->queue().async(
      [self = shared_from_this(), handler = std::move(pongReceiveHandler)]() mutable {
        self->channel_->sendPing(std::move(handler));
      });
}

void WebSocketTask::cancel(int closeCode, const std::optional<std::string>& reason) {
  // The close frame is work in flight from the call on: an app that ends right after closing its
  // socket (at will-terminate, say) waits for the frame instead of dropping TCP without it.
  auto closing = std::make_shared<WorkInFlight::Token>(WorkInFlight::begin());
  // The channel takes the token out of the shared holder and keeps it for as long as the close is
  // under way.
  channel_->queue().async([self = shared_from_this(), closeCode, reason, closing] {
    self->channel_->cancel(closeCode, reason, std::move(*closing));
  });
}

std::optional<HTTPURLResponse> WebSocketTask::response() const {
  std::lock_guard lock(mutex_);
  return response_;
}

WebSocketTask::State WebSocketTask::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void WebSocketTask::setResponse(HTTPURLResponse response) {
  std::lock_guard lock(mutex_);
  response_ = std::move(response);
}

void WebSocketTask::setState(State state) {
  std::lock_guard lock(mutex_);
  // Completed is final: any later state change is ignored.
  if (state_ != State::completed)
    state_ = state;
}

} // namespace platform
