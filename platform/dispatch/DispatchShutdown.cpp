#include "platform/dispatch/DispatchShutdown.h"

#include "platform/dispatch/PlatformThread.h"
#include "platform/dispatch/detail/IoContext.h"
#include "platform/dispatch/detail/MainQueueCore.h"
#include "platform/dispatch/detail/SerialQueueCore.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace platform {
namespace {

struct State {
  std::atomic<DispatchShutdown::Phase> phase{DispatchShutdown::Phase::running};
  std::mutex mutex;
  std::condition_variable changed;

  static State& shared() {
    // Never destroyed: tasks ask for the phase while static objects are torn down.
    static auto* state = new State();
    return *state;
  }
};

} // namespace

DispatchShutdown::Phase DispatchShutdown::phase() {
  return State::shared().phase.load(std::memory_order_acquire);
}

bool DispatchShutdown::beginEnding() {
  auto& state = State::shared();
  bool began = false;
  {
    std::lock_guard lock(state.mutex);
    auto expected = Phase::running;
    began = state.phase.compare_exchange_strong(expected, Phase::ending);
  }
  state.changed.notify_all();
  return began;
}

void DispatchShutdown::waitUntilEnding() {
  auto& state = State::shared();
  std::unique_lock lock(state.mutex);
  state.changed.wait(lock, [&state] { return state.phase.load() != Phase::running; });
}

void DispatchShutdown::stop() {
  auto& state = State::shared();
  {
    std::lock_guard lock(state.mutex);
    state.phase = Phase::stopped;
  }
  state.changed.notify_all();
  detail::SerialQueueCore::wakeSyncCallersAfterStop();
  PlatformThread::stopAndJoinAll();
  // With every thread gone, what the I/O contexts still hold (handlers that will never run, the
  // resolver's own thread) goes too.
  detail::IoContext::shutDownAll();
  detail::MainQueueCore::shared().finishAfterStop();
}

} // namespace platform
