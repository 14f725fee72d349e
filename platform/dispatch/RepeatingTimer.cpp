#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/detail/DispatchQueueImpl.h"
#include "platform/dispatch/detail/TimerService.h"

#include <algorithm>
#include <chrono>
#include <mutex>

namespace platform {

namespace {

using detail::TimerService;

/// The shortest interval a timer repeats at; shorter ones would only spin.
constexpr DispatchClock::duration shortestInterval = std::chrono::microseconds(100);

/// A repeating timer that queues its fire on a dispatch queue each time its deadline passes.
/// While valid, the pending timer holds it, so it keeps firing whether or not the caller keeps
/// a reference.
class QueueRepeatingTimer final : public RepeatingTimer,
                                  public std::enable_shared_from_this<QueueRepeatingTimer> {
public:
  QueueRepeatingTimer(std::shared_ptr<detail::QueueCore> core, DispatchClock::duration interval,
                      std::function<void()> fire)
      : core_(std::move(core)), interval_(std::max(interval, shortestInterval)),
        fire_(std::make_shared<const std::function<void()>>(std::move(fire))) {}

  void start() { arm(TimerService::shared().now() + interval_); }

  void invalidate() override {
    std::shared_ptr<const std::function<void()>> released;
    TimerService::Key key;
    {
      std::lock_guard lock(mutex_);
      if (!valid_)
        return;
      valid_ = false;
      // The timer never fires again, so what its function holds can go now.
      released = std::move(fire_);
      key = key_;
    }
    TimerService::shared().cancel(key);
  }

  bool isValid() const override {
    std::lock_guard lock(mutex_);
    return valid_;
  }

private:
  void arm(DispatchClock::time_point deadline) {
    auto& timers = TimerService::shared();
    const auto key = timers.makeKey(deadline);
    {
      std::lock_guard lock(mutex_);
      if (!valid_)
        return;
      key_ = key;
    }
    timers.schedule(
        key, [self = shared_from_this()](DispatchClock::time_point due) { self->onDue(due); });
    // An invalidate that ran between recording the key and scheduling missed the timer.
    if (!isValid())
      timers.cancel(key);
  }

  void onDue(DispatchClock::time_point due) {
    if (!isValid())
      return;
    core_->enqueue(detail::Task(
        [weakSelf = weak_from_this()] {
          auto self = weakSelf.lock();
          if (!self)
            return;
          std::shared_ptr<const std::function<void()>> fire;
          {
            std::lock_guard lock(self->mutex_);
            if (!self->valid_)
              return;
            fire = self->fire_;
          }
          if (*fire)
            (*fire)();
        },
        TaskShutdownBehavior::skipOnShutdown));
    arm(nextDeadline(due));
  }

  /// The first round after `due` that lies ahead of the clock: each round when time is advanced
  /// by hand (the clock then reads `due`), the next future one after a stall in real time.
  DispatchClock::time_point nextDeadline(DispatchClock::time_point due) const {
    auto next = due + interval_;
    const auto now = TimerService::shared().now();
    if (next <= now)
      next += ((now - next) / interval_ + 1) * interval_;
    return next;
  }

  const std::shared_ptr<detail::QueueCore> core_;
  const DispatchClock::duration interval_;
  mutable std::mutex mutex_;
  std::shared_ptr<const std::function<void()>> fire_;
  bool valid_ = true;
  TimerService::Key key_;
};

} // namespace

std::shared_ptr<RepeatingTimer> RepeatingTimer::schedule(DispatchQueue& queue,
                                                         DispatchClock::duration interval,
                                                         std::function<void()> fire) {
  auto timer = std::make_shared<QueueRepeatingTimer>(queue.impl_->core, interval, std::move(fire));
  timer->start();
  return timer;
}

} // namespace platform
