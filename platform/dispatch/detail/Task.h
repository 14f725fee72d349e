#pragma once

#include "platform/dispatch/TaskShutdownBehavior.h"
#include "platform/dispatch/WorkInFlight.h"

#include <memory>
#include <type_traits>
#include <utility>

namespace platform::detail {

/// A move-only `void()` callable: the unit of work queues hold. Unlike `std::function` it accepts
/// move-only function objects, which Asio completion handlers often are.
///
/// A task carries what the app's end does with it (`TaskShutdownBehavior`, blocking by default):
/// a blocking task is work in flight from its making until it has run or is dropped.
class Task {
public:
  /// Work a thread waiting in `sync` needs: it runs whatever phase the end is in, since its
  /// caller cannot go on without it.
  struct RunsAlways {};

  Task() = default;

  template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Task>>>
  Task(F&& f, // NOLINT(google-explicit-constructor): a Task is made from any callable.
       TaskShutdownBehavior behavior = TaskShutdownBehavior::blockShutdown)
      : callable_(std::make_unique<Model<std::decay_t<F>>>(std::forward<F>(f))),
        behavior_(behavior) {
    if (behavior == TaskShutdownBehavior::blockShutdown)
      inFlight_ = WorkInFlight::begin();
  }

  template <typename F>
  Task(F&& f, RunsAlways /*tag*/)
      : callable_(std::make_unique<Model<std::decay_t<F>>>(std::forward<F>(f))), runsAlways_(true) {
  }

  Task(Task&&) noexcept = default;
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      // The callable goes before its token ends, as in the destructor.
      callable_ = std::move(other.callable_);
      inFlight_ = std::move(other.inFlight_);
      behavior_ = other.behavior_;
      runsAlways_ = other.runsAlways_;
    }
    return *this;
  }
  ~Task() = default;
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;

  explicit operator bool() const noexcept { return callable_ != nullptr; }

  void operator()() { callable_->call(); }

  TaskShutdownBehavior behavior() const noexcept { return behavior_; }
  bool runsAlways() const noexcept { return runsAlways_; }

private:
  struct Concept {
    virtual ~Concept() = default;
    virtual void call() = 0;
  };

  template <typename F> struct Model final : Concept {
    explicit Model(F&& f) : function(std::move(f)) {}
    explicit Model(const F& f) : function(f) {}
    void call() override { function(); }
    F function;
  };

  // Declared first so that it ends last: the work counts until what it holds is gone too.
  WorkInFlight::Token inFlight_;
  std::unique_ptr<Concept> callable_;
  TaskShutdownBehavior behavior_ = TaskShutdownBehavior::blockShutdown;
  bool runsAlways_ = false;
};

} // namespace platform::detail
