#include "platform/dispatch/detail/ThreadQueueCore.h"

#include <boost/asio/post.hpp>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace platform::detail {
namespace {

// Tasks run back to back up to this many before the reactor looks for ready sockets again.
constexpr int kDrainBatchSize = 64;

/// Every queue thread's I/O context, kept reachable for the life of the process.
void keepForever(std::shared_ptr<boost::asio::io_context> context) {
  static auto* mutex = new std::mutex();
  static auto* contexts = new std::vector<std::shared_ptr<boost::asio::io_context>>();
  std::lock_guard lock(*mutex);
  contexts->push_back(std::move(context));
}

} // namespace

ThreadQueueCore::ThreadQueueCore()
    : context_(std::make_shared<boost::asio::io_context>(1)),
      guard_(boost::asio::make_work_guard(*context_)) {
  keepForever(context_);
  std::thread([context = context_] { context->run(); }).detach();
}

// The thread finishes the tasks still queued, then ends.
ThreadQueueCore::~ThreadQueueCore() {
  guard_.reset();
}

void ThreadQueueCore::enqueue(Task task) {
  bool post = false;
  {
    std::lock_guard lock(mutex_);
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

void ThreadQueueCore::runSync(const std::function<void()>& work) {
  if (isCurrent()) {
    work();
    return;
  }
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::exception_ptr failure;
  enqueue([&] {
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
    std::lock_guard lock(mutex);
    done = true;
    finished.notify_all();
  });
  std::unique_lock lock(mutex);
  finished.wait(lock, [&] { return done; });
  if (failure)
    std::rethrow_exception(failure);
}

} // namespace platform::detail
