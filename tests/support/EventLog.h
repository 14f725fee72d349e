#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace velnor::testing {

/// Lines that callbacks on any thread record, kept in the order they came, for a test to wait
/// for and compare.
class EventLog {
public:
  /// How long a wait may take before the test counts it as hung: a guard, never a timing.
  static constexpr std::chrono::seconds hangGuard{60};

  void add(std::string line);
  /// Waits until `line` has been recorded `times` times and returns every line so far; throws,
  /// naming what was recorded, when that does not happen within `hangGuard`.
  std::vector<std::string> waitFor(const std::string& line, std::ptrdiff_t times = 1);
  std::vector<std::string> lines();

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

} // namespace velnor::testing
