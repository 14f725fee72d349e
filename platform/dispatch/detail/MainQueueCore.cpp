#include "platform/dispatch/detail/MainQueueCore.h"

#include "platform/dispatch/DispatchShutdown.h"

#include <exception>
#include <stdexcept>

namespace platform::detail {

MainQueueCore& MainQueueCore::shared() {
  // Never destroyed: tasks and handlers may still be queued when the process ends.
  static auto* core = new MainQueueCore();
  return *core;
}

void MainQueueCore::enqueue(Task task) {
  // Once the queues have stopped, a queued task never runs (`mayRun`): it is dropped here, outside
  // the lock, since its captures may queue work.
  if (DispatchShutdown::phase() == DispatchShutdown::Phase::stopped)
    return;
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  changed_.notify_all();
}

void MainQueueCore::wakeUp() {
  {
    std::lock_guard lock(mutex_);
    ++wakeUps_;
  }
  changed_.notify_all();
}

void MainQueueCore::finishAfterStop() {
  std::deque<Task> left;
  {
    std::lock_guard lock(mutex_);
    left.swap(tasks_);
  }
  CurrentQueueFrame frame(*this, CurrentQueueFrame::isolated);
  for (auto& task : left)
    runTask(task);
}

void MainQueueCore::serveUntil(const std::function<bool()>& done) {
  std::unique_lock lock(mutex_);
  const bool nested = isServingThread();
  if (!nested) {
    if (servingThread_.load() != std::thread::id())
      throw std::logic_error("MainLoop::serveUntil: another thread serves the main queue");
    servingThread_ = std::this_thread::get_id();
  }
  for (;;) {
    // The wake-ups are counted before `done` is asked: one that comes while it is being asked
    // (the thread it waits for ends just after `done` looked) then still ends the wait below.
    const auto seen = wakeUps_;
    lock.unlock();
    const bool finished = done();
    lock.lock();
    if (finished)
      break;
    if (!tasks_.empty()) {
      runFront(lock);
      continue;
    }
    changed_.wait(lock, [&] { return !tasks_.empty() || wakeUps_ != seen; });
  }
  if (!nested) {
    servingThread_ = std::thread::id();
    lock.unlock();
    changed_.notify_all();
  }
}

bool MainQueueCore::isServingThread() const noexcept {
  return servingThread_.load() == std::this_thread::get_id();
}

void MainQueueCore::runFront(std::unique_lock<std::mutex>& lock) {
  Task task = std::move(tasks_.front());
  tasks_.pop_front();
  lock.unlock();
  {
    CurrentQueueFrame frame(*this, CurrentQueueFrame::isolated);
    runTask(task);
    // The task's captures go before the lock is taken again: their destructors may queue work.
    task = Task();
  }
  lock.lock();
}

void MainQueueCore::run() {
  std::unique_lock lock(mutex_);
  if (loopRunning_ || isServingThread())
    throw std::logic_error("MainLoop::run: the main queue is already being served");
  loopRunning_ = true;
  // A drain or a sync that serves the queue for the moment hands it over when it is done.
  changed_.wait(lock, [this] { return servingThread_.load() == std::thread::id(); });
  servingThread_ = std::this_thread::get_id();
  while (!stopRequested_) {
    if (tasks_.empty())
      changed_.wait(lock);
    else
      runFront(lock);
  }
  stopRequested_ = false;
  loopRunning_ = false;
  servingThread_ = std::thread::id();
  lock.unlock();
  changed_.notify_all();
}

void MainQueueCore::stop() {
  {
    std::lock_guard lock(mutex_);
    stopRequested_ = true;
  }
  changed_.notify_all();
}

std::size_t MainQueueCore::drain() {
  std::unique_lock lock(mutex_);
  const bool nested = isServingThread();
  if (!nested && servingThread_.load() != std::thread::id())
    return 0; // Another thread serves the queue; running its tasks here would break the order.
  servingThread_ = std::this_thread::get_id();
  std::size_t count = 0;
  while (!tasks_.empty()) {
    runFront(lock);
    ++count;
  }
  if (!nested) {
    servingThread_ = std::thread::id();
    lock.unlock();
    changed_.notify_all();
  }
  return count;
}

void MainQueueCore::runSync(const std::function<void()>& work) {
  if (isCurrent() || isServingThread()) {
    CurrentQueueFrame frame(*this);
    work();
    return;
  }
  bool done = false;
  std::exception_ptr failure;
  Task task = syncTask(work, failure, [&] {
    {
      std::lock_guard lock(mutex_);
      done = true;
    }
    changed_.notify_all();
  });
  std::unique_lock lock(mutex_);
  if (DispatchShutdown::phase() == DispatchShutdown::Phase::stopped &&
      servingThread_.load() == std::thread::id())
    throw std::logic_error("DispatchQueue::sync: the main queue has ended with the app");
  tasks_.push_back(std::move(task));
  lock.unlock();
  changed_.notify_all();
  lock.lock();
  while (!done) {
    if (servingThread_.load() == std::thread::id()) {
      // Nobody serves the queue: serve it here until the work has run.
      servingThread_ = std::this_thread::get_id();
      while (!done)
        runFront(lock);
      servingThread_ = std::thread::id();
      lock.unlock();
      changed_.notify_all();
      lock.lock();
    } else {
      changed_.wait(lock);
    }
  }
  lock.unlock();
  if (failure)
    std::rethrow_exception(failure);
}

} // namespace platform::detail
