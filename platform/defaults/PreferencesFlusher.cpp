#include "platform/defaults/PreferencesFlusher.h"

#include <cstdlib>

namespace platform {
namespace {

void flushEach(const std::vector<std::weak_ptr<PreferencesFile>>& files) {
  for (const auto& weak : files) {
    if (auto file = weak.lock()) {
      file->flushScheduled = false;
      file->flush();
    }
  }
}

} // namespace

PreferencesFlusher& PreferencesFlusher::shared() {
  // Never destroyed: its thread is ended by `stop()` at the app's end, and writes that come later
  // (from destructors of other static objects) still find it.
  static PreferencesFlusher& instance = *new PreferencesFlusher;
  return instance;
}

void PreferencesFlusher::schedule(const std::shared_ptr<PreferencesFile>& file) {
  if (file->flushScheduled.exchange(true))
    return;
  std::unique_lock lock(mutex_);
  if (stopped_) {
    lock.unlock();
    file->flushScheduled = false;
    file->flush();
    return;
  }
  if (due_.empty())
    deadline_ = std::chrono::steady_clock::now() + kDelay;
  due_.push_back(file);
  startThreadLocked();
  wake_.notify_one();
}

void PreferencesFlusher::scheduleNow(const std::shared_ptr<PreferencesFile>& file) {
  std::unique_lock lock(mutex_);
  if (stopped_) {
    lock.unlock();
    file->flushScheduled = false;
    file->flush();
    return;
  }
  if (!file->flushScheduled.exchange(true))
    due_.push_back(file);
  deadline_ = std::chrono::steady_clock::now();
  startThreadLocked();
  wake_.notify_one();
}

void PreferencesFlusher::startThreadLocked() {
  if (thread_)
    return;
  // The end asks every thread to stop before it joins any: asking only asks.
  thread_ = PlatformThread::start(
      "velnor-defaults", [this] { run(); }, [this] { requestStop(); });
  // The app's end stops the thread before main returns. A process that exits without it (a
  // test, a tool) stops it here, so that it never writes while static objects are destroyed;
  // after the app's end there is nothing left to do.
  std::atexit([] { PreferencesFlusher::shared().stop(); });
}

void PreferencesFlusher::holdForTesting(bool held) {
  std::lock_guard lock(mutex_);
  held_ = held;
  wake_.notify_one();
}

void PreferencesFlusher::requestStop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  wake_.notify_one();
}

void PreferencesFlusher::stop() {
  requestStop();
  PlatformThread thread;
  {
    std::lock_guard lock(mutex_);
    thread = thread_;
  }
  thread.join();
}

void PreferencesFlusher::run() {
  std::unique_lock lock(mutex_);
  while (!stopped_) {
    if (due_.empty() || held_) {
      wake_.wait(lock);
      continue;
    }
    if (wake_.wait_until(lock, deadline_) != std::cv_status::timeout && !stopped_ &&
        std::chrono::steady_clock::now() < deadline_)
      continue;
    auto files = std::move(due_);
    due_.clear();
    lock.unlock();
    flushEach(files);
    lock.lock();
  }
  auto files = std::move(due_);
  due_.clear();
  lock.unlock();
  flushEach(files);
}

} // namespace platform
