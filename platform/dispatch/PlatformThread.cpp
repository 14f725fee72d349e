#include "platform/dispatch/PlatformThread.h"

#include "platform/dispatch/DispatchQueue.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <pthread.h>
#include <utility>
#include <vector>

namespace platform {

namespace detail {

struct ThreadRecord {
  std::string name;
  std::function<void()> stop;
  std::once_flag stopOnce;
  std::atomic<bool> ended{false};
  std::atomic<std::thread::id> id{};
  std::mutex joinMutex;
  std::thread thread; // set once, under the registry's lock, before anyone can join
};

} // namespace detail

namespace {

using detail::ThreadRecord;

/// Every platform thread not joined yet. Never destroyed: threads may still start while static
/// objects are torn down.
struct Registry {
  std::mutex mutex;
  std::vector<std::shared_ptr<ThreadRecord>> records;

  static Registry& shared() {
    static auto* registry = [] {
      // The app's end joins every thread before main returns. In a process that exits without it
      // (a test, a tool), threads that ended on their own are joined at exit at least; the others
      // are still running and are left to the exit.
      std::atexit([] {
        auto& registry = Registry::shared();
        std::lock_guard lock(registry.mutex);
        registry.reapLocked();
      });
      return new Registry();
    }();
    return *registry;
  }

  /// Threads that ended on their own are joined as new ones come, so the list stays short.
  void reapLocked() {
    std::erase_if(records, [](const std::shared_ptr<ThreadRecord>& record) {
      if (!record->ended.load())
        return false;
      std::unique_lock join(record->joinMutex, std::try_to_lock);
      if (!join.owns_lock())
        return false; // someone joins it right now
      if (record->thread.joinable())
        record->thread.join();
      return true;
    });
  }
};

void joinRecord(ThreadRecord& record) {
  if (record.id.load() == std::this_thread::get_id())
    return;
  if (isMainThread())
    MainLoop::serveUntil([&record] { return record.ended.load(); });
  std::lock_guard lock(record.joinMutex);
  if (record.thread.joinable())
    record.thread.join();
}

} // namespace

PlatformThread PlatformThread::start(std::string name, std::function<void()> body,
                                     std::function<void()> stop) {
  auto record = std::make_shared<ThreadRecord>();
  record->name = std::move(name);
  record->stop = std::move(stop);
  auto& registry = Registry::shared();
  std::lock_guard lock(registry.mutex);
  registry.reapLocked();
  // The thread shares its record with the registry, which lets go of it only once the thread is
  // joined, so the thread's share is never the last.
  record->thread = std::thread([self = record, body = std::move(body)] {
    self->id = std::this_thread::get_id();
    // Linux keeps 15 characters of a thread's name.
    ::pthread_setname_np(::pthread_self(), self->name.substr(0, 15).c_str());
    body();
    self->ended = true;
    // A main thread joining this one serves the main queue meanwhile; it looks again now.
    MainLoop::wakeUp();
  });
  registry.records.push_back(record);
  return PlatformThread(std::move(record));
}

void PlatformThread::requestStop() const {
  if (!record_)
    return;
  std::call_once(record_->stopOnce, [this] {
    if (record_->stop)
      record_->stop();
  });
}

void PlatformThread::join() const {
  if (record_)
    joinRecord(*record_);
}

bool PlatformThread::isCurrent() const {
  return record_ && record_->id.load() == std::this_thread::get_id();
}

void PlatformThread::stopAndJoinAll() {
  auto& registry = Registry::shared();
  for (;;) {
    std::vector<std::shared_ptr<ThreadRecord>> records;
    {
      std::lock_guard lock(registry.mutex);
      records.swap(registry.records);
    }
    if (records.empty())
      return;
    // All are asked first, so that they wind down together; then each is waited for.
    for (const auto& record : records)
      PlatformThread(record).requestStop();
    for (const auto& record : records)
      joinRecord(*record);
  }
}

std::size_t PlatformThread::running() {
  auto& registry = Registry::shared();
  std::lock_guard lock(registry.mutex);
  std::size_t count = 0;
  for (const auto& record : registry.records)
    if (!record->ended.load())
      ++count;
  return count;
}

} // namespace platform
