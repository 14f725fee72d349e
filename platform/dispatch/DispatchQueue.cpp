#include "platform/dispatch/DispatchQueue.h"

#include "platform/dispatch/detail/DispatchQueueImpl.h"
#include "platform/dispatch/detail/GlobalQueueCore.h"
#include "platform/dispatch/detail/MainQueueCore.h"
#include "platform/dispatch/detail/QueueExecutor.h"
#include "platform/dispatch/detail/SerialQueueCore.h"
#include "platform/dispatch/detail/ThreadQueueCore.h"
#include "platform/dispatch/detail/TimerService.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <utility>
#include <vector>

namespace platform {

namespace {

using detail::TimerService;

/// The latest deadline the clock represents safely; longer delays are as good as never.
constexpr DispatchClock::duration longestDelay = std::chrono::hours(24 * 365 * 100);

DispatchClock::time_point deadlineAfter(DispatchClock::duration delay) {
  return TimerService::shared().now() + std::min(delay, longestDelay);
}

} // namespace

// DispatchWorkItem

struct DispatchWorkItem::State {
  std::mutex mutex;
  // Shared so that `perform` can run the work without the lock while `cancel` drops it.
  std::shared_ptr<const std::function<void()>> work;
  bool cancelled = false;
  // Timers that will queue this item; cancelling removes them so they stop holding the work.
  std::vector<TimerService::Key> timers;
};

DispatchWorkItem::DispatchWorkItem(std::function<void()> work) : state_(std::make_shared<State>()) {
  state_->work = std::make_shared<const std::function<void()>>(std::move(work));
}

void DispatchWorkItem::perform() {
  std::shared_ptr<const std::function<void()>> work;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->cancelled)
      return;
    work = state_->work;
  }
  if (work && *work)
    (*work)();
}

void DispatchWorkItem::cancel() {
  std::shared_ptr<const std::function<void()>> released;
  std::vector<TimerService::Key> timers;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->cancelled)
      return;
    state_->cancelled = true;
    // A cancelled item never runs again, so what its work holds can go now; a run already in
    // progress keeps its own reference.
    released = std::move(state_->work);
    timers = std::move(state_->timers);
  }
  for (const auto& key : timers)
    TimerService::shared().cancel(key);
}

bool DispatchWorkItem::isCancelled() const {
  std::lock_guard lock(state_->mutex);
  return state_->cancelled;
}

// DispatchQueue

namespace {

/// Serial queues of the two interactive classes run on a thread of their own, where their I/O is
/// served without a hand-off between threads; the others share the worker pool.
std::shared_ptr<detail::QueueCore> makeSerialCore(QualityOfService qos) {
  if (qos == QualityOfService::userInteractive || qos == QualityOfService::userInitiated)
    return detail::ThreadQueueCore::create();
  return std::make_shared<detail::SerialQueueCore>();
}

} // namespace

DispatchQueue::DispatchQueue(std::string label, QualityOfService qos)
    : impl_(std::make_unique<Impl>(Impl{std::move(label), qos, makeSerialCore(qos)})) {}

DispatchQueue::DispatchQueue(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Tasks and timers still pending keep the queue's engine alive; they run as they would have.
DispatchQueue::~DispatchQueue() = default;

DispatchQueue& DispatchQueue::main() {
  // The main queue's engine is never destroyed; the pointer owns nothing.
  static auto* queue = new DispatchQueue(std::make_unique<Impl>(
      Impl{"main", QualityOfService::userInteractive,
           std::shared_ptr<detail::QueueCore>(std::shared_ptr<detail::QueueCore>(),
                                              &detail::MainQueueCore::shared())}));
  return *queue;
}

DispatchQueue& DispatchQueue::global() {
  static auto* queue = new DispatchQueue(std::make_unique<Impl>(
      Impl{"global", QualityOfService::defaultClass, std::make_shared<detail::GlobalQueueCore>()}));
  return *queue;
}

const std::string& DispatchQueue::label() const {
  return impl_->label;
}

QualityOfService DispatchQueue::qos() const {
  return impl_->qos;
}

void DispatchQueue::async(std::function<void()> work, TaskShutdownBehavior behavior) {
  impl_->core->enqueue(detail::Task(std::move(work), behavior));
}

void DispatchQueue::async(const std::shared_ptr<DispatchWorkItem>& item,
                          TaskShutdownBehavior behavior) {
  impl_->core->enqueue(detail::Task([item] { item->perform(); }, behavior));
}

std::shared_ptr<DispatchWorkItem> DispatchQueue::asyncAfter(DispatchClock::duration delay,
                                                            std::function<void()> work,
                                                            TaskShutdownBehavior behavior) {
  auto item = std::make_shared<DispatchWorkItem>(std::move(work));
  asyncAfter(delay, item, behavior);
  return item;
}

void DispatchQueue::asyncAfter(DispatchClock::duration delay,
                               const std::shared_ptr<DispatchWorkItem>& item,
                               TaskShutdownBehavior behavior) {
  if (delay <= DispatchClock::duration::zero()) {
    async(item, behavior);
    return;
  }
  asyncAt(deadlineAfter(delay), item, behavior);
}

void DispatchQueue::asyncAt(DispatchClock::time_point deadline,
                            const std::shared_ptr<DispatchWorkItem>& item,
                            TaskShutdownBehavior behavior) {
  auto& timers = TimerService::shared();
  if (deadline <= timers.now()) {
    async(item, behavior);
    return;
  }
  const auto key = timers.makeKey(deadline);
  DispatchWorkItem::State& state = *item->state_;
  {
    std::lock_guard lock(state.mutex);
    if (state.cancelled)
      return;
    state.timers.push_back(key);
  }
  // A blocking task waiting for its time is not under way yet: it counts once it is queued.
  timers.schedule(key, [core = impl_->core, item, key, behavior](DispatchClock::time_point) {
    {
      std::lock_guard lock(item->state_->mutex);
      std::erase(item->state_->timers, key);
    }
    core->enqueue(detail::Task([item] { item->perform(); }, behavior));
  });
  // A cancel that ran between recording the key and scheduling missed the timer.
  if (item->isCancelled())
    timers.cancel(key);
}

void DispatchQueue::sync(const std::function<void()>& work) {
  // The engine stays alive for the whole call, even if a task drops the last queue object.
  const auto core = impl_->core;
  core->runSync(work);
}

bool DispatchQueue::isCurrent() const {
  return impl_->core->isCurrent();
}

boost::asio::any_io_executor DispatchQueue::executor() const {
  return {detail::QueueExecutor(impl_->core)};
}

// Main thread and loop

bool isMainThread() {
  return detail::MainQueueCore::shared().isServingThread();
}

void MainLoop::run() {
  detail::MainQueueCore::shared().run();
}

void MainLoop::stop() {
  detail::MainQueueCore::shared().stop();
}

std::size_t MainLoop::drain() {
  return detail::MainQueueCore::shared().drain();
}

void MainLoop::serveUntil(const std::function<bool()>& done) {
  detail::MainQueueCore::shared().serveUntil(done);
}

void MainLoop::wakeUp() {
  detail::MainQueueCore::shared().wakeUp();
}

} // namespace platform
