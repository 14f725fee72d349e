/*
 * Holds recorded lines under a mutex. Each add wakes every waiter through a condition variable,
 * and waitFor blocks until a line has been seen the requested number of times, or throws once
 * hangGuard runs out.
 */
#include "tests/support/EventLog.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace velnor::testing {

void EventLog::add(std::string line) {
  {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  // The notify comes after the lock is released, so a woken waiter does not block again at once on
  // the mutex.
  changed_.notify_all();
}

std::vector<std::string> EventLog::waitFor(const std::string& line, std::ptrdiff_t times) {
  std::unique_lock lock(mutex_);
  // The predicate is checked before the first wait, so lines added before the call still count. It
  // is checked again after every wakeup, including spurious ones.
  if (!changed_.wait_for(lock, hangGuard,
                         [&] { return std::ranges::count(lines_, line) >= times; })) {
    std::string seen;
    for (const auto& recorded : lines_)
      seen += "\n  " + recorded;
    throw std::runtime_error("never recorded: " + line + "; recorded:" + seen);
  }
  return lines_;
}

std::vector<std::string> EventLog::lines() {
  std::lock_guard lock(mutex_);
  return lines_;
}

} // namespace velnor::testing
