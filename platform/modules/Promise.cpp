/*
 * Gives every copy of a promise one shared state that holds the settle callback and an atomic
 * settled flag. The first resolve or reject, from any thread, runs the callback; later ones do
 * nothing.
 */
#include "platform/modules/Promise.h"

#include <atomic>

namespace platform {

struct Promise::State {
  Settle settle;
  std::atomic<bool> settled{false};

  void finish(PromiseSettlement settlement) {
    // exchange returns the previous value, so only the first caller sees false and goes on. A null
    // callback just marks the promise settled.
    if (settled.exchange(true))
      return;
    if (settle)
      settle(std::move(settlement));
  }
};

Promise::Promise(Settle settle) : state_(std::make_shared<State>()) {
  state_->settle = std::move(settle);
}

void Promise::resolve(Value value) const {
  state_->finish(std::move(value));
}

void Promise::reject(std::string code, std::string message) const {
  state_->finish(PromiseRejection{std::move(code), std::move(message)});
}

void Promise::reject(const Error& error) const {
  state_->finish(error);
}

bool Promise::isSettled() const {
  // Becomes true as soon as the first settlement claims the flag, which can be before its callback
  // has finished.
  return state_->settled.load();
}

} // namespace platform
