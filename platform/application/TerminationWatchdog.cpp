#include "platform/application/TerminationWatchdog.h"

#include "platform/defaults/UserDefaults.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

struct Watch {
  std::mutex mutex;
  std::condition_variable changed;
  std::chrono::milliseconds grace{};
  std::optional<Clock::time_point> armedAt; // guarded by `mutex`
  bool stopped = false;                     // guarded by `mutex`
  std::atomic<const char*> step{"beginning"};
  std::thread thread;

  static Watch& shared() {
    // Never destroyed: the end may begin while static objects are torn down.
    static auto* watch = new Watch();
    return *watch;
  }
};

/// Writes `text` to standard error only if it takes it at once: the last resort must not wait
/// for a reader that may never come (standard error is often the same pipe as a full standard
/// output). A pipe or a terminal gets a descriptor of its own in non-blocking mode, so that the
/// mode of the one the app shares with whoever started it stays as it is.
void writeWithoutBlocking(std::string_view text) {
  struct stat status {};
  if (::fstat(STDERR_FILENO, &status) != 0)
    return;
  if (S_ISREG(status.st_mode)) {
    [[maybe_unused]] auto written = ::write(STDERR_FILENO, text.data(), text.size());
    return;
  }
  if (S_ISSOCK(status.st_mode)) {
    [[maybe_unused]] auto sent =
        ::send(STDERR_FILENO, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    return;
  }
  const int own = ::open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (own < 0)
    return;
  // A pipe takes a text this short whole or not at all.
  [[maybe_unused]] auto written = ::write(own, text.data(), text.size());
  ::close(own);
}

/// The last resort. No lock of the app is taken here: the thread that holds it may be the one
/// that is stuck.
[[noreturn]] void endWithoutOrderlyTermination(std::chrono::milliseconds grace, const char* step) {
  std::array<char, 512> note{};
  const int length = std::snprintf(
      note.data(), note.size(),
      "velnor: the app did not end within %lld ms of the beginning of its end (it was %s); "
      "exiting without the rest of the end\n",
      static_cast<long long>(grace.count()), step);
  if (length > 0)
    writeWithoutBlocking(std::string_view(
        note.data(), std::min<std::size_t>(static_cast<std::size_t>(length), note.size() - 1)));
  // The defaults are flushed on a thread of their own, so that a store held by the stuck thread
  // cannot hold the exit up. That thread is detached, the one exception to "every thread is
  // joined": the exit below ends it within the second whatever it does, and joining it would
  // make the bound depend on the store.
  auto flushed = std::make_shared<std::promise<void>>();
  auto done = flushed->get_future();
  std::thread([flushed] {
    UserDefaults::flushAll();
    flushed->set_value();
  }).detach();
  done.wait_for(std::chrono::seconds(1));
  // The system call itself: a wrapped `_exit` (sanitizers flush standard I/O there) could wait
  // for the stream lock that the stuck thread holds.
  ::syscall(SYS_exit_group, 0);
  ::_exit(0);
}

void watchTheEnd() {
  ::pthread_setname_np(::pthread_self(), "velnor-watchdog");
  auto& watch = Watch::shared();
  std::unique_lock lock(watch.mutex);
  watch.changed.wait(lock, [&watch] { return watch.armedAt.has_value() || watch.stopped; });
  if (watch.stopped)
    return;
  const auto deadline = *watch.armedAt + watch.grace;
  if (watch.changed.wait_until(lock, deadline, [&watch] { return watch.stopped; }))
    return;
  lock.unlock();
  endWithoutOrderlyTermination(watch.grace, watch.step.load());
}

} // namespace

void TerminationWatchdog::start(std::chrono::milliseconds grace) {
  auto& watch = Watch::shared();
  std::lock_guard lock(watch.mutex);
  if (watch.thread.joinable())
    return;
  watch.grace = grace;
  watch.thread = std::thread(watchTheEnd);
}

void TerminationWatchdog::arm() {
  const auto now = Clock::now();
  auto& watch = Watch::shared();
  {
    std::lock_guard lock(watch.mutex);
    if (watch.armedAt)
      return;
    watch.armedAt = now;
  }
  watch.changed.notify_all();
}

void TerminationWatchdog::enterStep(const char* step) {
  Watch::shared().step.store(step);
}

void TerminationWatchdog::stop() {
  auto& watch = Watch::shared();
  {
    std::lock_guard lock(watch.mutex);
    watch.stopped = true;
  }
  watch.changed.notify_all();
  if (watch.thread.joinable())
    watch.thread.join();
}

} // namespace platform
