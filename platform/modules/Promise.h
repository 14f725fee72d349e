#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

#include <functional>
#include <memory>
#include <string>
#include <variant>

namespace platform {

/// How a promise settled.
struct PromiseRejection {
  std::string code;
  std::string message;
};
using PromiseSettlement = std::variant<Value, PromiseRejection, Error>;

/// The JavaScript side of an asynchronous module function. Copies share one state; the first
/// settlement wins and later ones are ignored. Safe to settle from any thread.
class Promise {
public:
  using Settle = std::function<void(PromiseSettlement)>;

  explicit Promise(Settle settle);

  void resolve(Value value = Value{}) const;
  void reject(std::string code, std::string message) const;
  void reject(const Error& error) const;
  bool isSettled() const;

private:
  struct State;
  std::shared_ptr<State> state_;
};

} // namespace platform
