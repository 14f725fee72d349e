#pragma once

#include <atomic>
#include <functional>
#include <memory>

namespace platform {

class UserNotificationCenter;
class UserNotificationCenterDelegate;

/// One change of the notification centre's delegate slot: what held it before and what holds it
/// now (nullptr for an empty slot, or for a delegate that has gone away).
struct DelegateChange {
  std::shared_ptr<UserNotificationCenterDelegate> oldValue;
  std::shared_ptr<UserNotificationCenterDelegate> newValue;
};

/// A live key-value observation of the centre's delegate slot. It lasts until `invalidate()` or
/// until the object is destroyed; moving it moves the observation. A change handler that has
/// already begun on another thread when the observation ends still finishes.
class DelegateObservation {
public:
  using Handler = std::function<void(UserNotificationCenter&, const DelegateChange&)>;

  DelegateObservation() = default;
  ~DelegateObservation();
  DelegateObservation(DelegateObservation&& other) noexcept = default;
  DelegateObservation& operator=(DelegateObservation&& other) noexcept;
  DelegateObservation(const DelegateObservation&) = delete;
  DelegateObservation& operator=(const DelegateObservation&) = delete;

  void invalidate();
  bool isValid() const;

private:
  friend class UserNotificationCenter;
  struct State {
    explicit State(Handler handler) : handler(std::move(handler)) {}
    std::atomic<bool> valid{true};
    const Handler handler;
  };
  explicit DelegateObservation(std::shared_ptr<State> state) : state_(std::move(state)) {}

  std::shared_ptr<State> state_;
};

} // namespace platform
