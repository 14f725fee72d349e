#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace platform {

/// Wraps a completion handler that the system hands to application code: the first call runs
/// `onCall`, later calls do nothing, and when every copy of the handler is destroyed without a
/// call `onAbandon` runs instead, so that whoever waits for the answer is not left waiting.
template <class... Args>
std::function<void(Args...)>
guardCompletion(std::type_identity_t<std::function<void(Args...)>> onCall,
                std::function<void()> onAbandon) {
  struct State {
    State(std::function<void(Args...)> call, std::function<void()> abandon)
        : onCall(std::move(call)), onAbandon(std::move(abandon)) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
      if (!called && onAbandon)
        onAbandon();
    }
    std::atomic<bool> called{false};
    std::function<void(Args...)> onCall;
    std::function<void()> onAbandon;
  };
  auto state = std::make_shared<State>(std::move(onCall), std::move(onAbandon));
  return [state](Args... args) {
    if (state->called.exchange(true))
      return;
    if (state->onCall)
      state->onCall(std::forward<Args>(args)...);
  };
}

} // namespace platform
