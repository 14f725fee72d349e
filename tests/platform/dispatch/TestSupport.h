#pragma once

#include <chrono>
#include <future>
#include <gtest/gtest.h>

namespace platform::testing {

/// Long enough that only a hang reaches it on a loaded machine; never a measure of speed.
inline constexpr auto hangGuard = std::chrono::seconds(60);

/// Waits for work running on another thread, failing instead of hanging when it never comes.
template <typename T> T await(std::future<T>& future) {
  if (future.wait_for(hangGuard) != std::future_status::ready)
    throw std::runtime_error("work on another thread did not complete");
  return future.get();
}

} // namespace platform::testing
