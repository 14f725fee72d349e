#pragma once

#include "platform/dispatch/detail/QueueCore.h"
#include "platform/dispatch/detail/WorkerPool.h"

#include <boost/asio/execution.hpp>
#include <boost/asio/execution_context.hpp>
#include <memory>
#include <utility>

namespace platform::detail {

/// An Asio executor that queues function objects on a dispatch queue. Completion handlers of
/// sockets and timers bound to it run as tasks of the queue, serialised with the queue's other
/// tasks; the I/O itself is served by the reactor of the queue's I/O context.
class QueueExecutor {
public:
  explicit QueueExecutor(std::shared_ptr<QueueCore> core) noexcept : core_(std::move(core)) {}

  boost::asio::execution_context& query(boost::asio::execution::context_t) const noexcept {
    return core_->ioContext();
  }

  static constexpr boost::asio::execution::blocking_t
  query(boost::asio::execution::blocking_t) noexcept {
    return boost::asio::execution::blocking.never;
  }

  QueueExecutor require(boost::asio::execution::blocking_t::never_t) const noexcept {
    return *this;
  }

  template <typename Function> void execute(Function&& function) const {
    core_->enqueue(Task(std::forward<Function>(function)));
  }

  friend bool operator==(const QueueExecutor& a, const QueueExecutor& b) noexcept {
    return a.core_ == b.core_;
  }
  friend bool operator!=(const QueueExecutor& a, const QueueExecutor& b) noexcept {
    return !(a == b);
  }

private:
  std::shared_ptr<QueueCore> core_;
};

} // namespace platform::detail
