/*
 * Tests DispatchQueue: serial queues run tasks one at a time in posting order; sync waits behind
 * earlier tasks, passes exceptions back and runs inline when already on that queue; the global
 * queue runs tasks concurrently and runs sync on the caller; isCurrent names the queue whose task
 * the thread runs. DispatchWorkItem cancellation is covered too. OverlapProbe measures overlap
 * with atomics. Waits go through futures, latches or an empty sync, which returns only after
 * everything posted before it.
 */
#include "platform/dispatch/DispatchQueue.h"

#include "tests/platform/dispatch/TestSupport.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace platform {
namespace {

using testing::await;

/// Counts tasks running at once, keeping the highest count seen.
class OverlapProbe {
public:
  void enter() {
    const int now = ++running_;
    int seen = highest_.load();
    // Raises highest_ to now only while now is larger; a failed compare_exchange_weak reloads
    // seen, so the loop stops once any thread has stored a value at least as high. With seen 1 and
    // now 2, it stores 2.
    while (now > seen && !highest_.compare_exchange_weak(seen, now)) {
    }
  }
  void leave() { --running_; }
  int highest() const { return highest_.load(); }

private:
  std::atomic<int> running_{0};
  std::atomic<int> highest_{0};
};

TEST(SerialQueue, RunsTasksOneAtATimeInQueueOrder) {
  constexpr int producers = 4;
  constexpr int tasksPerProducer = 500;
  DispatchQueue queue("test.serial");
  OverlapProbe probe;
  std::vector<std::pair<int, int>> ran; // (producer, index); touched only by the queue's tasks

  std::vector<std::thread> threads;
  for (int producer = 0; producer < producers; ++producer) {
    // Four threads post at once, so tasks from different producers interleave in any order, but
    // each producer's own indexes must stay in order.
    threads.emplace_back([&, producer] {
      for (int index = 0; index < tasksPerProducer; ++index) {
        queue.async([&, producer, index] {
          probe.enter();
          ran.emplace_back(producer, index);
          probe.leave();
        });
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  queue.sync([] {});

  // A highest count of 1 means no two tasks ever overlapped.
  EXPECT_EQ(probe.highest(), 1);
  ASSERT_EQ(ran.size(), std::size_t{producers * tasksPerProducer});
  // next holds each producer's expected index: every entry must match it, and it then rises by
  // one.
  std::vector<int> next(producers, 0);
  for (const auto& [producer, index] : ran)
    EXPECT_EQ(index, next[producer]++) << "producer " << producer;
}

TEST(SerialQueue, SyncRunsAfterEarlierTasksAndReturnsTheirEffects) {
  DispatchQueue queue("test.serial");
  std::vector<int> order;
  for (int i = 0; i < 100; ++i)
    queue.async([&, i] { order.push_back(i); });
  queue.sync([&] { order.push_back(100); });
  ASSERT_EQ(order.size(), 101u);
  // Sorted 0 to 100 shows sync's work ran after all 100 earlier tasks.
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
}

TEST(SerialQueue, SyncFromInsideTheQueueRunsInline) {
  DispatchQueue queue("test.serial");
  std::promise<std::vector<int>> done;
  auto result = done.get_future();
  queue.async([&] {
    std::vector<int> order{1};
    // Sync on the queue from its own task runs at once on this thread, even nested twice, giving
    // 1, 2, 3, 4.
    queue.sync([&] {
      order.push_back(2);
      queue.sync([&] { order.push_back(3); });
    });
    order.push_back(4);
    done.set_value(order);
  });
  EXPECT_EQ(await(result), (std::vector<int>{1, 2, 3, 4}));
}

TEST(SerialQueue, SyncPassesTheWorksExceptionAndKeepsTheQueueUsable) {
  DispatchQueue queue("test.serial");
  // The work's exception reaches sync's caller, and the queue still runs later tasks.
  EXPECT_THROW(queue.sync([] { throw std::runtime_error("failed"); }), std::runtime_error);
  bool ran = false;
  queue.async([&] { ran = true; });
  queue.sync([] {});
  EXPECT_TRUE(ran);
}

// Every worker may block in sync at once; the queues they wait for must still make progress.
TEST(SerialQueue, SyncFromManyWorkersAtOnceDoesNotStarveThePool) {
  // Each of the 64 pool tasks blocks in sync; the serial queue must still get a thread, or the
  // latch never reaches zero.
  constexpr int callers = 64;
  DispatchQueue queue("test.serial");
  std::latch finished(callers);
  int counter = 0;
  for (int i = 0; i < callers; ++i) {
    DispatchQueue::global().async([&] {
      queue.sync([&] { ++counter; });
      finished.count_down();
    });
  }
  auto allDone = std::async(std::launch::async, [&] { finished.wait(); });
  await(allDone);
  queue.sync([&] { EXPECT_EQ(counter, callers); });
}

// A dispatched task that throws is a fault of the program: it ends the process loudly rather
// than losing the exception or leaving the queue half run.
TEST(QueueTasks, ThrowingTaskEndsTheProcessNamingTheException) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Each death test runs in a child; the message checked is the exception's text, for a serial
  // queue and then for the main queue under drain.
  EXPECT_DEATH(
      {
        DispatchQueue queue("test.serial");
        queue.async([] { throw std::runtime_error("task failed: boom"); });
        queue.sync([] {});
      },
      "task failed: boom");
  EXPECT_DEATH(
      {
        DispatchQueue::main().async([] { throw std::runtime_error("main task failed"); });
        MainLoop::drain();
      },
      "main task failed");
}

TEST(SerialQueue, PendingTasksRunAfterTheQueueObjectIsGone) {
  auto queue = std::make_unique<DispatchQueue>("test.serial");
  std::promise<void> gate;
  auto opened = gate.get_future().share();
  std::promise<void> done;
  auto finished = done.get_future();
  // The first task holds the queue until the gate opens, so the second is still pending when the
  // object is destroyed.
  queue->async([opened] { opened.wait(); });
  queue->async([&] { done.set_value(); });
  queue.reset();
  gate.set_value();
  await(finished);
}

TEST(SerialQueue, KeepsLabelAndQualityOfService) {
  DispatchQueue queue("com.velnor.web-server", QualityOfService::userInitiated);
  EXPECT_EQ(queue.label(), "com.velnor.web-server");
  EXPECT_EQ(queue.qos(), QualityOfService::userInitiated);
}

TEST(GlobalQueue, RunsTasksConcurrently) {
  // Each task waits until all have started, which only concurrent tasks can do.
  constexpr int tasks = 4;
  std::latch allStarted(tasks);
  std::latch finished(tasks);
  for (int i = 0; i < tasks; ++i) {
    DispatchQueue::global().async([&] {
      // arrive_and_wait returns only once all four tasks have arrived, which needs four running at
      // the same time.
      allStarted.arrive_and_wait();
      finished.count_down();
    });
  }
  auto allDone = std::async(std::launch::async, [&] { finished.wait(); });
  await(allDone);
}

TEST(GlobalQueue, SyncRunsOnTheCallingThread) {
  const auto caller = std::this_thread::get_id();
  std::thread::id ranOn;
  bool wasCurrent = false;
  // Sync on the global queue runs on the calling thread, and isCurrent is true there.
  DispatchQueue::global().sync([&] {
    ranOn = std::this_thread::get_id();
    wasCurrent = DispatchQueue::global().isCurrent();
  });
  EXPECT_EQ(ranOn, caller);
  EXPECT_TRUE(wasCurrent);
}

struct CurrentQueues {
  bool first = false;
  bool second = false;
  bool global = false;
  bool main = false;
  bool operator==(const CurrentQueues&) const = default;
};

// Field order matches CurrentQueues: first, second, global, main.
CurrentQueues currentQueues(const DispatchQueue& first, const DispatchQueue& second) {
  return {first.isCurrent(), second.isCurrent(), DispatchQueue::global().isCurrent(),
          DispatchQueue::main().isCurrent()};
}

TEST(QueueIdentity, IsCurrentOnlyWhileRunningThatQueuesTask) {
  DispatchQueue first("test.first");
  DispatchQueue second("test.second");
  EXPECT_EQ(currentQueues(first, second), CurrentQueues{});

  std::promise<std::vector<CurrentQueues>> done;
  auto result = done.get_future();
  first.async([&] {
    std::vector<CurrentQueues> seen{currentQueues(first, second)};
    // Inside second's sync both first and second report current; the inner first.sync runs inline
    // and sees the same.
    second.sync([&] {
      seen.push_back(currentQueues(first, second));
      // Back onto the queue this thread already runs: inline, no deadlock.
      first.sync([&] { seen.push_back(currentQueues(first, second)); });
    });
    seen.push_back(currentQueues(first, second));
    done.set_value(seen);
  });
  const auto seen = await(result);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0], (CurrentQueues{.first = true}));
  EXPECT_EQ(seen[1], (CurrentQueues{.first = true, .second = true}));
  EXPECT_EQ(seen[2], (CurrentQueues{.first = true, .second = true}));
  EXPECT_EQ(seen[3], (CurrentQueues{.first = true}));

  std::promise<CurrentQueues> onGlobal;
  auto globalResult = onGlobal.get_future();
  DispatchQueue::global().async([&] { onGlobal.set_value(currentQueues(first, second)); });
  EXPECT_EQ(await(globalResult), (CurrentQueues{.global = true}));
  EXPECT_EQ(currentQueues(first, second), CurrentQueues{});
}

TEST(DispatchWorkItem, PerformRunsUntilCancelled) {
  int runs = 0;
  DispatchWorkItem item([&] { ++runs; });
  // perform runs the work on each call until cancel; after it, perform does nothing, leaving runs
  // at 2.
  item.perform();
  item.perform();
  EXPECT_FALSE(item.isCancelled());
  item.cancel();
  item.perform();
  EXPECT_TRUE(item.isCancelled());
  EXPECT_EQ(runs, 2);
}

TEST(DispatchWorkItem, CancelledItemQueuedWithAsyncDoesNotRun) {
  DispatchQueue queue("test.serial");
  std::promise<void> gate;
  auto opened = gate.get_future().share();
  bool ran = false;
  auto item = std::make_shared<DispatchWorkItem>([&] { ran = true; });
  // The gate holds the queue so that the item is cancelled while still queued, and it is then
  // skipped.
  queue.async([opened] { opened.wait(); });
  queue.async(item);
  item->cancel();
  gate.set_value();
  queue.sync([] {});
  EXPECT_FALSE(ran);
}

TEST(DispatchWorkItem, CancelReleasesWhatTheWorkHolds) {
  auto resource = std::make_shared<int>(1);
  DispatchWorkItem item([resource] {});
  // The work's capture holds the second reference; cancel drops it, back to 1.
  EXPECT_EQ(resource.use_count(), 2);
  item.cancel();
  EXPECT_EQ(resource.use_count(), 1);
}

} // namespace
} // namespace platform
