#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace platform::detail {

/// A move-only `void()` callable: the unit of work queues hold. Unlike `std::function` it accepts
/// move-only function objects, which Asio completion handlers often are.
class Task {
public:
  Task() = default;

  template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Task>>>
  Task(F&& f) // NOLINT(google-explicit-constructor): a Task is made from any callable.
      : callable_(std::make_unique<Model<std::decay_t<F>>>(std::forward<F>(f))) {}

  Task(Task&&) noexcept = default;
  Task& operator=(Task&&) noexcept = default;

  explicit operator bool() const noexcept { return callable_ != nullptr; }

  void operator()() { callable_->call(); }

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

  std::unique_ptr<Concept> callable_;
};

} // namespace platform::detail
