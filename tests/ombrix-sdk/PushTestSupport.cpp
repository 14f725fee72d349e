/*
 * Runs the platform main loop on a thread of its own, which is stopped and joined on destruction.
 * LogCapture routes logger output into a mutex-guarded list, and its callback wakes any waitFor
 * blocked on the condition variable.
 */
#include "tests/ombrix-sdk/PushTestSupport.h"

#include "platform/dispatch/DispatchQueue.h"
#include "tests/ombrix-sdk/SdkTestSupport.h"

namespace ombrix::testing {

MainLoopThread::MainLoopThread() : thread_([] { platform::MainLoop::run(); }) {}

MainLoopThread::~MainLoopThread() {
  // Stop comes before join so that run can return and the join does not wait on a loop that is
  // still running.
  platform::MainLoop::stop();
  thread_.join();
}

void MainLoopThread::flush() {
  platform::DispatchQueue::main().sync([] {});
}

LogCapture::LogCapture() {
  resetLoggerToDefaults();
  OmbrixLogger::setIsConsoleEnabled(false);
  OmbrixLogger::setLogLevel(OmbrixLogger::LogLevel::debug);
  OmbrixLogger::setLogCallback(
      [this](OmbrixLogger::LogLevel level, const std::string& message, const std::string&) {
        std::lock_guard lock(mutex_);
        lines_.push_back({level, message});
        changed_.notify_all();
      });
}

LogCapture::~LogCapture() {
  resetLoggerToDefaults();
}

std::vector<LogCapture::Line> LogCapture::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

// The caller must already hold mutex_, and an empty prefix matches every line.
std::size_t LogCapture::countLocked(const std::string& prefix) const {
  std::size_t found = 0;
  for (const auto& line : lines_)
    if (line.message.starts_with(prefix))
      ++found;
  return found;
}

std::size_t LogCapture::count(const std::string& prefix) const {
  std::lock_guard lock(mutex_);
  return countLocked(prefix);
}

bool LogCapture::contains(OmbrixLogger::LogLevel level, const std::string& message) const {
  std::lock_guard lock(mutex_);
  for (const auto& line : lines_)
    if (line.level == level && line.message == message)
      return true;
  return false;
}

void LogCapture::waitFor(const std::string& prefix, std::size_t count) const {
  std::unique_lock lock(mutex_);
  // The predicate is checked before sleeping, so lines already logged count: with two matching
  // lines present, waitFor(prefix, 2) returns at once.
  if (!changed_.wait_for(lock, hangGuard, [&] { return countLocked(prefix) >= count; }))
    throw std::runtime_error("the log line awaited never came: " + prefix);
}

void LogCapture::clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

} // namespace ombrix::testing
