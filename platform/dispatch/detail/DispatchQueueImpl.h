#pragma once

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/detail/QueueCore.h"

#include <memory>
#include <string>

namespace platform {

struct DispatchQueue::Impl {
  std::string label;
  QualityOfService qos;
  // Shared with pending tasks, timers and executors, which may outlive the queue object.
  std::shared_ptr<detail::QueueCore> core;
};

} // namespace platform
