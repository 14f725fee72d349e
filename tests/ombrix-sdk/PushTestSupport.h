#pragma once

#include "ombrix-sdk/OmbrixLogger.h"
#include "tests/platform/dispatch/TestSupport.h"

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ombrix::testing {

using platform::testing::await;
using platform::testing::hangGuard;

/// The main loop, run on a thread of its own for the life of the object.
class MainLoopThread {
public:
  MainLoopThread();
  ~MainLoopThread();
  MainLoopThread(const MainLoopThread&) = delete;
  MainLoopThread& operator=(const MainLoopThread&) = delete;

  /// Returns once every task queued on the main queue before the call has run.
  static void flush();

private:
  std::thread thread_;
};

/// Captures the push client's log lines (from the debug level up) while it exists, and lets a
/// test wait for a line to be logged.
class LogCapture {
public:
  struct Line {
    OmbrixLogger::LogLevel level;
    std::string message;
  };

  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<Line> lines() const;
  /// How many lines start with `prefix` (at `level`, when given).
  std::size_t count(const std::string& prefix) const;
  bool contains(OmbrixLogger::LogLevel level, const std::string& message) const;
  /// Waits until `count` lines start with `prefix`; throws after the hang guard.
  void waitFor(const std::string& prefix, std::size_t count = 1) const;
  void clear();

private:
  std::size_t countLocked(const std::string& prefix) const;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Line> lines_;
};

} // namespace ombrix::testing
