#include "platform/dispatch/OneShotTimer.h"

#include "platform/dispatch/DispatchPrecondition.h"

#include <utility>

namespace platform {

OneShotTimer::OneShotTimer(DispatchQueue& queue, TaskShutdownBehavior behavior)
    : queue_(queue), behavior_(behavior) {}

OneShotTimer::~OneShotTimer() {
  if (pending_)
    pending_->cancel();
}

void OneShotTimer::start(DispatchClock::duration delay, std::function<void()> fire) {
  dispatchPrecondition(queue_);
  stop();
  pending_ = makeFire(std::move(fire));
  queue_.asyncAfter(delay, pending_, behavior_);
}

void OneShotTimer::startAt(DispatchClock::time_point deadline, std::function<void()> fire) {
  dispatchPrecondition(queue_);
  stop();
  pending_ = makeFire(std::move(fire));
  queue_.asyncAt(deadline, pending_, behavior_);
}

std::shared_ptr<DispatchWorkItem> OneShotTimer::makeFire(std::function<void()> fire) {
  // Every replacement, stop and the destructor cancel the pending item on this queue, so an item
  // that runs is the pending one and the timer still exists.
  return std::make_shared<DispatchWorkItem>([this, fire = std::move(fire)] {
    pending_.reset();
    fire();
  });
}

void OneShotTimer::stop() {
  dispatchPrecondition(queue_);
  if (pending_) {
    pending_->cancel();
    pending_.reset();
  }
}

bool OneShotTimer::isRunning() const {
  dispatchPrecondition(queue_);
  return pending_ != nullptr;
}

} // namespace platform
