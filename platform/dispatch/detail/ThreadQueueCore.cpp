#include "platform/dispatch/detail/ThreadQueueCore.h"

#include <boost/asio/post.hpp>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <utility>

namespace platform::detail {
namespace {

// Tasks run back to back up to this many before the reactor looks for ready sockets again.
constexpr int kDrainBatchSize = 64;

} // namespace

ThreadQueueCore::ThreadQueueCore()
    : context_(IoContext::make(1)), guard_(boost::asio::make_work_guard(*context_)) {}

std::shared_ptr<ThreadQueueCore> ThreadQueueCore::create() {
  auto core = std::shared_ptr<ThreadQueueCore>(new ThreadQueueCore());
  // The thread holds the queue only weakly: the queue goes when its owners and tasks let go.
  auto quit = std::make_shared<std::atomic<bool>>(false);
  PlatformThread::start(
      "velnor-queue",
      [context = core->context_, weak = core->weak_from_this(), quit] {
        while (!quit->load() && context->run_one() != 0) {
        }
        if (auto self = weak.lock())
          self->endThread();
      },
      // Behind the drains posted before it, so that a `sync` queued already is still served.
      [context = core->context_, quit] { boost::asio::post(*context, [quit] { *quit = true; }); });
  return core;
}

// The thread finishes the tasks still queued, then ends.
ThreadQueueCore::~ThreadQueueCore() {
  guard_.reset();
}

void ThreadQueueCore::enqueue(Task task) {
  bool post = false;
  {
    std::lock_guard lock(mutex_);
    if (threadEnded_)
      return; // nothing serves the queue any more; the task is dropped here
    tasks_.push_back(std::move(task));
    post = !std::exchange(drainPosted_, true);
  }
  if (post)
    postDrain();
}

void ThreadQueueCore::postDrain() {
  // The posted drain keeps the queue alive until its tasks have run, as on the other queues.
  boost::asio::post(*context_, [self = shared_from_this()] { self->drain(); });
}

void ThreadQueueCore::drain() {
  CurrentQueueFrame frame(*this, CurrentQueueFrame::isolated);
  for (int i = 0; i < kDrainBatchSize; ++i) {
    Task task;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) {
        drainPosted_ = false;
        return;
      }
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    runTask(task);
  }
  postDrain();
}

void ThreadQueueCore::endThread() {
  std::deque<Task> left;
  {
    std::lock_guard lock(mutex_);
    threadEnded_ = true;
    left.swap(tasks_);
  }
  CurrentQueueFrame frame(*this, CurrentQueueFrame::isolated);
  for (auto& task : left)
    runTask(task);
}

void ThreadQueueCore::runSync(const std::function<void()>& work) {
  if (isCurrent()) {
    work();
    return;
  }
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::exception_ptr failure;
  Task task = syncTask(work, failure, [&] {
    std::lock_guard lock(mutex);
    done = true;
    finished.notify_all();
  });
  {
    std::unique_lock lock(mutex_);
    if (threadEnded_) {
      // No thread serves the queue any more and none will: the caller is the queue now.
      lock.unlock();
      CurrentQueueFrame frame(*this);
      task();
    } else {
      tasks_.push_back(std::move(task));
      if (!std::exchange(drainPosted_, true)) {
        lock.unlock();
        postDrain();
      }
    }
  }
  std::unique_lock lock(mutex);
  finished.wait(lock, [&] { return done; });
  if (failure)
    std::rethrow_exception(failure);
}

} // namespace platform::detail
