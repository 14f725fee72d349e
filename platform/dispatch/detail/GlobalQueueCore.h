#pragma once

#include "platform/dispatch/detail/QueueCore.h"

#include <memory>

namespace platform::detail {

/// The global concurrent queue: each task runs on whichever worker is free.
class GlobalQueueCore final : public QueueCore,
                              public std::enable_shared_from_this<GlobalQueueCore> {
public:
  void enqueue(Task task) override;
  /// A concurrent queue has nothing to wait for: the work runs at once on the calling thread.
  void runSync(const std::function<void()>& work) override;
};

} // namespace platform::detail
