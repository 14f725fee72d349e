// The app's end as the dispatch stand-in sees it: what runs of each kind of task once the end has
// begun and once it has stopped the queues, and that every platform thread is joined. The end
// happens once in a process, so each case runs in a child process of its own.
#include "platform/dispatch/DispatchShutdown.h"

#include "platform/dispatch/DispatchClock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/OneShotTimer.h"
#include "platform/dispatch/PlatformThread.h"
#include "platform/dispatch/WorkInFlight.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>

namespace platform {
namespace {

using namespace std::chrono_literals;

/// In the child: a failed expectation ends it with status 1, naming what failed.
void check(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "failed: %s\n", what);
    std::fflush(stderr);
    std::_Exit(1);
  }
}

/// What ran, from any thread.
class Ran {
public:
  void add(const std::string& name) {
    std::lock_guard lock(mutex_);
    names_.insert(name);
  }
  bool has(const std::string& name) {
    std::lock_guard lock(mutex_);
    return names_.contains(name);
  }

private:
  std::mutex mutex_;
  std::set<std::string> names_;
};

/// Threads of this process besides the calling one (ThreadSanitizer's own not counted).
std::size_t otherThreads() {
  std::size_t threads = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    ++threads;
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
  --threads;
#endif
#endif
  return threads - 1;
}

/// Runs `end` on the main queue under a main loop on this thread, as the app does.
void runOnTheMainLoop(std::function<void()> end) {
  DispatchQueue::main().async([end = std::move(end)] {
    end();
    MainLoop::stop();
  });
  MainLoop::run();
}

void eachKindOfTaskMeetsTheEnd() {
  Ran ran;
  DispatchQueue queue("com.velnor.test.shutdown");
  // Held by its first task, so that everything behind it is queued, not started, as the end
  // begins.
  std::promise<void> release;
  queue.async([gate = release.get_future().share()] { gate.wait(); });
  queue.async([&] { ran.add("skip"); }, TaskShutdownBehavior::skipOnShutdown);
  queue.async([&] { ran.add("continue"); }, TaskShutdownBehavior::continueOnShutdown);
  queue.async([&] { ran.add("block"); });
  DispatchClock::useManualTime();
  queue.asyncAfter(1s, [&] { ran.add("timer"); });
  check(DispatchShutdown::beginEnding(), "the first call begins the end");
  check(!DispatchShutdown::beginEnding(), "the end begins once");
  release.set_value();
  queue.sync([] {});
  check(!ran.has("skip"), "a task skipped on shutdown does not start once the end has begun");
  check(ran.has("continue") && ran.has("block"), "the others run while the end waits");
  DispatchClock::advance(1s);
  queue.sync([] {});
  check(!ran.has("timer"), "delayed work is skipped by default");

  std::atomic<bool> boundFired{false};
  queue.sync([&] {
    static OneShotTimer timeout(queue, TaskShutdownBehavior::continueOnShutdown);
    timeout.start(1s, [&] { boundFired = true; });
  });
  DispatchClock::advance(1s);
  queue.sync([] {});
  check(boundFired, "a timer that bounds work under way fires while the end waits");

  DispatchQueue own("com.velnor.test.shutdown.thread", QualityOfService::userInitiated);
  runOnTheMainLoop([&] {
    DispatchShutdown::stop();
    check(DispatchShutdown::phase() == DispatchShutdown::Phase::stopped, "stopped");
    queue.async([&] { ran.add("after stop"); });
    own.async([&] { ran.add("after stop, own thread"); });
    bool synced = false;
    queue.sync([&] { synced = true; });
    check(synced, "a sync on a serial queue still runs its work once the queues are stopped");
    synced = false;
    own.sync([&] { synced = true; });
    check(synced, "so does a sync on a queue whose thread is gone");
  });
  check(!ran.has("after stop") && !ran.has("after stop, own thread"),
        "nothing queued runs once the queues are stopped");
  bool threw = false;
  bool mainRan = false;
  try {
    DispatchQueue::main().sync([&] { mainRan = true; });
  } catch (const std::logic_error&) {
    threw = true;
  }
  check(threw && !mainRan, "a main-queue sync after the end throws and runs nothing");
}

// The child is a fresh run of this program: a forked one would inherit the records of threads
// that do not exist in it.
class DispatchShutdownTest : public ::testing::Test {
protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(DispatchShutdownTest, EachKindOfTaskMeetsTheEndAsItSaidWhenPosted) {
  EXPECT_EXIT(
      {
        eachKindOfTaskMeetsTheEnd();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

void everyThreadIsJoinedWhileTheMainQueueIsServed() {
  // Threads of every kind: the pool, a queue of its own, the clock's, and a platform thread
  // that, asked to stop, still needs the main queue once before it ends.
  DispatchQueue::global().sync([] {});
  DispatchQueue own("com.velnor.test.join", QualityOfService::userInitiated);
  own.sync([] {});
  DispatchQueue::global().asyncAfter(1h, [] {});
  std::promise<void> asked;
  std::atomic<bool> answered{false};
  PlatformThread::start(
      "velnor-test",
      [future = asked.get_future().share(), &answered] {
        future.wait();
        DispatchQueue::main().sync([&answered] { answered = true; });
      },
      [&asked] { asked.set_value(); });
  check(otherThreads() > 0, "threads run before the end");
  runOnTheMainLoop([] { DispatchShutdown::stop(); });
  check(answered, "the thread's main-queue sync was served while it was joined");
  check(PlatformThread::running() == 0, "every platform thread has ended");
  check(otherThreads() == 0, "no thread is left when the end is over");
}

TEST_F(DispatchShutdownTest, EveryThreadIsJoinedWhileTheMainQueueIsServed) {
  EXPECT_EXIT(
      {
        everyThreadIsJoinedWhileTheMainQueueIsServed();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace platform
