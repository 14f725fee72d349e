#include "dispatch/detail/ThreadQueueCore.h"

#include <boost/asio/post.hpp>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::detail {
namespace {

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
  // Each task keeps the queue alive until it has run, as on the other serial queues.
  boost::asio::post(*context_, [self = shared_from_this(), task = std::move(task)]() mutable {
    CurrentQueueFrame frame(*self, CurrentQueueFrame::isolated);
    runTask(task);
    task = Task();
  });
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
