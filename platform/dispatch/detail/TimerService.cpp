#include "platform/dispatch/detail/TimerService.h"

#include "platform/dispatch/PlatformThread.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace platform::detail {

TimerService& TimerService::shared() {
  static auto* service = new TimerService();
  return *service;
}

TimerService::TimerService() {
  PlatformThread::start(
      "velnor-timers", [this] { serveRealTime(); },
      [this] {
        {
          std::lock_guard lock(mutex_);
          stopped_ = true;
        }
        changed_.notify_all();
      });
}

TimerService::Duration TimerService::realNowLocked() const {
  return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now().time_since_epoch()) +
         realOffset_;
}

TimerService::TimePoint TimerService::now() const {
  std::lock_guard lock(mutex_);
  return TimePoint(manual_ ? manualNow_ : realNowLocked());
}

TimerService::Key TimerService::makeKey(TimePoint deadline) {
  std::lock_guard lock(mutex_);
  return {deadline, nextSequence_++};
}

void TimerService::schedule(const Key& key, Callback callback) {
  bool earliest = false;
  {
    std::unique_lock lock(mutex_);
    if (manual_ && key.first.time_since_epoch() <= manualNow_) {
      // Due already: the clock was advanced past the deadline before the timer was set, or the
      // deadline lies in the past. Waiting for the next advance would make it late by all of it.
      lock.unlock();
      callback(key.first);
      return;
    }
    auto [position, inserted] = timers_.emplace(key, std::move(callback));
    earliest = inserted && position == timers_.begin() &&
               (manual_ || !sleepingUntil_ || key.first.time_since_epoch() < *sleepingUntil_);
  }
  if (earliest)
    changed_.notify_all();
}

bool TimerService::cancel(const Key& key) {
  Callback removed;
  {
    std::lock_guard lock(mutex_);
    auto position = timers_.find(key);
    if (position == timers_.end())
      return false;
    removed = std::move(position->second);
    timers_.erase(position);
  }
  // `removed` is destroyed here, outside the lock: what it holds may cancel other timers.
  return true;
}

void TimerService::useManualTime() {
  {
    std::lock_guard lock(mutex_);
    if (manual_)
      return;
    manualNow_ = realNowLocked();
    manual_ = true;
  }
  changed_.notify_all();
}

void TimerService::useRealTime() {
  {
    std::lock_guard lock(mutex_);
    if (!manual_)
      return;
    const Duration steadyNow = realNowLocked() - realOffset_;
    realOffset_ = std::max(realOffset_, manualNow_ - steadyNow);
    manual_ = false;
  }
  changed_.notify_all();
}

bool TimerService::isManual() const {
  std::lock_guard lock(mutex_);
  return manual_;
}

void TimerService::advance(Duration by) {
  std::lock_guard advancing(advanceMutex_);
  std::unique_lock lock(mutex_);
  if (!manual_)
    throw std::logic_error("DispatchClock::advance needs manual time (useManualTime)");
  const Duration target = manualNow_ + std::max(by, Duration::zero());
  while (!timers_.empty() && timers_.begin()->first.first.time_since_epoch() <= target) {
    auto node = timers_.extract(timers_.begin());
    const TimePoint deadline = node.key().first;
    // While the timer's work is queued the clock reads its deadline, so a repeating timer
    // arms its next round from there and each round inside the advance fires in turn.
    manualNow_ = std::max(manualNow_, deadline.time_since_epoch());
    lock.unlock();
    node.mapped()(deadline);
    node = {};
    lock.lock();
  }
  manualNow_ = target;
}

void TimerService::serveRealTime() {
  std::unique_lock lock(mutex_);
  while (!stopped_) {
    if (manual_ || timers_.empty()) {
      changed_.wait(lock);
      continue;
    }
    const Duration deadline = timers_.begin()->first.first.time_since_epoch();
    const Duration now = realNowLocked();
    if (deadline > now) {
      sleepingUntil_ = deadline;
      changed_.wait_until(lock, std::chrono::steady_clock::time_point(
                                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                        deadline - realOffset_)));
      sleepingUntil_.reset();
      continue;
    }
    auto node = timers_.extract(timers_.begin());
    lock.unlock();
    node.mapped()(node.key().first);
    node = {};
    lock.lock();
  }
}

} // namespace platform::detail
