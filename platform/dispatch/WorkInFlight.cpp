#include "platform/dispatch/WorkInFlight.h"

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace platform {
namespace {

/// The process's count of work in flight and who waits for it to reach zero. Every blocking task
/// passes through here twice, so the count is an atomic and the lock is taken only around the
/// waiters.
struct Ledger {
  std::atomic<std::size_t> count{0};
  std::mutex mutex;
  std::vector<std::function<void()>> idleWaiters;

  static Ledger& shared() {
    // Never destroyed: tokens may end while static objects are torn down.
    static auto* ledger = new Ledger();
    return *ledger;
  }

  void add() { count.fetch_add(1, std::memory_order_relaxed); }

  void remove() {
    if (count.fetch_sub(1, std::memory_order_acq_rel) != 1)
      return;
    std::vector<std::function<void()>> waiters;
    {
      // A waiter registers under the lock after seeing work in flight; taking the lock here
      // before looking at the count again means it is either in the list or sees zero itself.
      std::lock_guard lock(mutex);
      if (count.load(std::memory_order_acquire) == 0)
        waiters.swap(idleWaiters);
    }
    for (auto& waiter : waiters)
      waiter();
  }

  /// Calls `waiter` once no work is in flight: at once on this thread when none is, else on the
  /// thread that ends the last piece.
  void whenIdle(std::function<void()> waiter) {
    {
      std::lock_guard lock(mutex);
      if (count.load(std::memory_order_acquire) != 0) {
        idleWaiters.push_back(std::move(waiter));
        return;
      }
    }
    waiter();
  }
};

/// One `settle`: checks on its queue whether the work has ended, until it has or the bound passed.
class Settlement : public std::enable_shared_from_this<Settlement> {
public:
  Settlement(DispatchQueue& queue, std::function<void()> then)
      : queue_(queue), then_(std::move(then)) {}

  void start(DispatchClock::duration bound) {
    // The deadline exists before anything can finish, so that finishing can always cancel it.
    // The end's own checks are not work it waits for, and run while it waits.
    deadline_ = std::make_shared<DispatchWorkItem>([self = shared_from_this()] { self->finish(); });
    queue_.asyncAfter(bound, deadline_, TaskShutdownBehavior::continueOnShutdown);
    awaitIdle();
  }

private:
  void awaitIdle() {
    // The check is queued behind whatever the work queued before it ended.
    Ledger::shared().whenIdle([self = shared_from_this()] {
      self->queue_.async([self] { self->check(); }, TaskShutdownBehavior::continueOnShutdown);
    });
  }

  /// On the queue.
  void check() {
    if (finished_)
      return;
    if (WorkInFlight::count() == 0)
      finish();
    else
      awaitIdle(); // a task queued by the work began more work
  }

  /// On the queue.
  void finish() {
    if (finished_.exchange(true))
      return;
    deadline_->cancel();
    auto then = std::move(then_);
    then();
  }

  DispatchQueue& queue_;
  std::function<void()> then_;
  std::shared_ptr<DispatchWorkItem> deadline_;
  std::atomic<bool> finished_{false};
};

} // namespace

WorkInFlight::Token::Token(Token&& other) noexcept : active_(std::exchange(other.active_, false)) {}

WorkInFlight::Token& WorkInFlight::Token::operator=(Token&& other) noexcept {
  if (this != &other) {
    end();
    active_ = std::exchange(other.active_, false);
  }
  return *this;
}

WorkInFlight::Token::~Token() {
  end();
}

void WorkInFlight::Token::end() {
  if (std::exchange(active_, false))
    Ledger::shared().remove();
}

WorkInFlight::Token WorkInFlight::begin() {
  Ledger::shared().add();
  return Token(true);
}

std::size_t WorkInFlight::count() {
  return Ledger::shared().count.load(std::memory_order_acquire);
}

bool WorkInFlight::waitForIdle(std::chrono::milliseconds timeout) {
  // The promise stays with the waiter when the wait times out; setting it later is harmless.
  auto idle = std::make_shared<std::promise<void>>();
  auto done = idle->get_future();
  Ledger::shared().whenIdle([idle] { idle->set_value(); });
  return done.wait_for(timeout) == std::future_status::ready;
}

void WorkInFlight::settle(DispatchQueue& queue, DispatchClock::duration bound,
                          std::function<void()> then) {
  std::make_shared<Settlement>(queue, std::move(then))->start(bound);
}

} // namespace platform
