/*
 * Tests delayed work against the dispatch clock in manual time, where now() stands still until
 * advance moves it, so deadlines are checked exactly instead of by waiting. The ManualTime fixture
 * switches to manual time and empties the main queue before and after each test. Its advance moves
 * the clock and then drains: a timer that falls due only queues its work, and the drain runs it.
 * Serial-queue cases wait with an empty sync on that queue instead. The last two tests run on real
 * time and through process exit.
 */
#include "platform/dispatch/DispatchClock.h"

#include "platform/dispatch/DispatchQueue.h"
#include "tests/platform/dispatch/TestSupport.h"

#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace platform {
namespace {

using namespace std::chrono_literals;
using testing::await;

/// Timers on the main queue in manual time: `advance` queues what falls due, `drain` runs it.
class ManualTime : public ::testing::Test {
protected:
  void SetUp() override {
    // Manual time first, so timers set in a test fall due only when advance moves the clock.
    DispatchClock::useManualTime();
    // Runs anything an earlier test left on the main queue, so what is seen here comes only from
    // this test.
    MainLoop::drain();
  }
  void TearDown() override { MainLoop::drain(); }

  /// Moves the clock and runs what fell due on the main queue.
  static void advance(DispatchClock::duration by) {
    DispatchClock::advance(by);
    MainLoop::drain();
  }

  DispatchQueue& main = DispatchQueue::main();
};

TEST_F(ManualTime, ClockMovesOnlyWithAdvance) {
  EXPECT_TRUE(DispatchClock::isManual());
  const auto start = DispatchClock::now();
  EXPECT_EQ(DispatchClock::now(), start);
  DispatchClock::advance(1500ms);
  EXPECT_EQ(DispatchClock::now() - start, 1500ms);
  DispatchClock::advance(-1s); // time never runs backwards
  EXPECT_EQ(DispatchClock::now() - start, 1500ms);
}

TEST_F(ManualTime, AsyncAfterRunsOnlyOnceItsDeadlineHasPassed) {
  bool ran = false;
  auto item = main.asyncAfter(5s, [&] { ran = true; });
  // One nanosecond short of the deadline nothing runs; the next nanosecond reaches the full 5 s
  // and it does.
  advance(5s - 1ns);
  EXPECT_FALSE(ran);
  advance(1ns);
  EXPECT_TRUE(ran);
  EXPECT_FALSE(item->isCancelled());
}

TEST_F(ManualTime, ZeroOrNegativeDelayRunsWithoutAdvance) {
  std::vector<int> ran;
  // A delay of zero or below is already due: both run on a plain drain, in the order they were
  // set.
  main.asyncAfter(0s, [&] { ran.push_back(1); });
  main.asyncAfter(-3s, [&] { ran.push_back(2); });
  MainLoop::drain();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST_F(ManualTime, OneAdvanceFiresEveryDueTimerInDeadlineOrder) {
  std::vector<std::string> fired;
  const std::vector<std::pair<DispatchClock::duration, std::string>> timers{
      {30s, "30s"}, {5s, "5s first"}, {10s, "10s"}, {5s, "5s second"}, {31s, "31s"}};
  for (const auto& timer : timers)
    main.asyncAfter(timer.first, [&fired, name = timer.second] { fired.push_back(name); });
  // One 30 s step fires four timers sorted by deadline, not by the order they were set; a deadline
  // of exactly 30 s counts as due.
  advance(30s);
  EXPECT_EQ(fired, (std::vector<std::string>{"5s first", "5s second", "10s", "30s"}));
  advance(1s);
  EXPECT_EQ(fired.back(), "31s");
}

TEST_F(ManualTime, DelayScheduledFromFiredWorkCountsFromWhenThatWorkRuns) {
  const auto start = DispatchClock::now();
  std::vector<DispatchClock::duration> firedAt;
  main.asyncAfter(10s, [&] {
    firedAt.push_back(DispatchClock::now() - start);
    main.asyncAfter(10s, [&] { firedAt.push_back(DispatchClock::now() - start); });
  });
  // The outer work runs at 15 s, so its nested 10 s delay falls due at 25 s: nothing more at 24 s,
  // then it fires after the last 1 s.
  advance(15s);
  advance(9s);
  EXPECT_EQ(firedAt, (std::vector<DispatchClock::duration>{15s}));
  advance(1s);
  EXPECT_EQ(firedAt, (std::vector<DispatchClock::duration>{15s, 25s}));
}

struct CancelCase {
  const char* name;
  bool cancelBeforeDeadline; // else: after the timer queued the work, before the queue ran it
};

class CancelledWork : public ManualTime, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancelledWork, DoesNotRun) {
  bool cancelledRan = false;
  bool otherRan = false;
  auto cancelled = main.asyncAfter(30s, [&] { cancelledRan = true; });
  main.asyncAfter(30s, [&] { otherRan = true; });
  if (GetParam().cancelBeforeDeadline)
    cancelled->cancel();
  // No drain here, so in the second case the work is already queued on the main queue when cancel
  // comes.
  DispatchClock::advance(30s);
  if (!GetParam().cancelBeforeDeadline)
    cancelled->cancel();
  MainLoop::drain();
  EXPECT_FALSE(cancelledRan);
  // The other timer, with the same deadline, still runs, so cancel touches only its own item.
  EXPECT_TRUE(otherRan);
  EXPECT_TRUE(cancelled->isCancelled());
}

INSTANTIATE_TEST_SUITE_P(Moments, CancelledWork,
                         ::testing::Values(CancelCase{"BeforeDeadline", true},
                                           CancelCase{"AfterDeadlineBeforeRun", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ManualTime, CancellingAPendingTimerReleasesItsWork) {
  auto resource = std::make_shared<int>(1);
  auto item = main.asyncAfter(24h, [resource] {});
  resource.reset();
  std::weak_ptr<int> watch;
  {
    auto again = std::make_shared<int>(2);
    watch = again;
    // The timer's work holds the only strong copy of `again`, which the weak pointer watches.
    auto other = main.asyncAfter(24h, [again] {});
    again.reset();
    EXPECT_FALSE(watch.expired());
    other->cancel();
  }
  // Cancelling the pending timer dropped its work and with it the last copy, a day before the
  // deadline.
  EXPECT_TRUE(watch.expired());
  item->cancel();
}

TEST_F(ManualTime, IdleTimerRescheduledOnActivityFiresOnceAfterTheLastActivity) {
  // The pattern of a connection's idle timer: each activity cancels and re-arms it.
  int idleFired = 0;
  std::shared_ptr<DispatchWorkItem> idle;
  auto touch = [&] {
    if (idle)
      idle->cancel();
    idle = main.asyncAfter(30s, [&] { ++idleFired; });
  };
  touch();
  // Each touch comes 20 s after the last, before the 30 s timer falls due: five touches bring the
  // clock to 100 s with nothing fired, and the last timer fires once at 130 s.
  for (int i = 0; i < 5; ++i) {
    advance(20s);
    touch();
  }
  EXPECT_EQ(idleFired, 0);
  advance(30s);
  EXPECT_EQ(idleFired, 1);
}

TEST_F(ManualTime, TimerOnASerialQueueRunsOnThatQueue) {
  DispatchQueue queue("test.serial");
  bool ranOnQueue = false;
  queue.asyncAfter(5s, [&] { ranOnQueue = queue.isCurrent(); });
  // No drain: the work goes to the serial queue, which runs it on its own thread.
  DispatchClock::advance(5s);
  queue.sync([] {}); // everything queued before has run
  EXPECT_TRUE(ranOnQueue);
}

TEST_F(ManualTime, TimerOutlivesItsQueueObject) {
  std::promise<void> done;
  auto finished = done.get_future();
  {
    DispatchQueue queue("test.serial");
    queue.asyncAfter(5s, [&] { done.set_value(); });
  }
  DispatchClock::advance(5s);
  await(finished);
}

TEST_F(ManualTime, RepeatingTimerFiresOncePerIntervalUntilInvalidated) {
  int fired = 0;
  auto timer = RepeatingTimer::schedule(main, 30s, [&] { ++fired; });
  EXPECT_TRUE(timer->isValid());
  advance(29s);
  EXPECT_EQ(fired, 0);
  advance(1s);
  EXPECT_EQ(fired, 1);
  // 90 s more spans three intervals, giving 1 + 3 = 4: one advance fires once per interval it
  // covers.
  advance(90s);
  EXPECT_EQ(fired, 4);
  timer->invalidate();
  EXPECT_FALSE(timer->isValid());
  advance(300s);
  EXPECT_EQ(fired, 4);
}

TEST_F(ManualTime, RepeatingTimerInvalidatedAfterFiringSkipsTheQueuedRound) {
  int fired = 0;
  auto timer = RepeatingTimer::schedule(main, 30s, [&] { ++fired; });
  DispatchClock::advance(30s);
  timer->invalidate();
  // The round was already queued by the clock step when invalidate came; the drain then runs
  // nothing.
  MainLoop::drain();
  EXPECT_EQ(fired, 0);
}

TEST_F(ManualTime, RepeatingTimerKeepsFiringWithoutTheCallersReference) {
  int fired = 0;
  auto resource = std::make_shared<int>(1);
  std::weak_ptr<RepeatingTimer> weakTimer =
      RepeatingTimer::schedule(main, 1s, [&fired, resource] { ++fired; });
  advance(3s);
  EXPECT_EQ(fired, 3);
  auto timer = weakTimer.lock();
  ASSERT_TRUE(timer);
  timer->invalidate();
  EXPECT_EQ(resource.use_count(), 1); // invalidating released the function
}

TEST_F(ManualTime, RepeatingTimerOnASerialQueue) {
  DispatchQueue queue("test.serial");
  int fired = 0;
  bool alwaysOnQueue = true;
  auto timer = RepeatingTimer::schedule(queue, 30s, [&] {
    ++fired;
    alwaysOnQueue = alwaysOnQueue && queue.isCurrent();
  });
  for (int i = 0; i < 3; ++i)
    DispatchClock::advance(30s);
  queue.sync([] {});
  timer->invalidate();
  // The checks run on the queue, the only thread that writes these variables.
  queue.sync([&] {
    EXPECT_EQ(fired, 3);
    EXPECT_TRUE(alwaysOnQueue);
  });
}

// The real clock: the one test that lets time pass, waiting for a 1 ms timer.
TEST(RealTime, AsyncAfterFiresWithoutAdvanceAndTimeNeverRunsBackwards) {
  DispatchClock::useManualTime();
  // The clock is an hour ahead in manual time; switching to real time must not move now() below
  // it.
  DispatchClock::advance(1h);
  const auto manualNow = DispatchClock::now();
  DispatchClock::useRealTime();
  EXPECT_FALSE(DispatchClock::isManual());
  EXPECT_GE(DispatchClock::now(), manualNow);

  std::promise<void> done;
  auto finished = done.get_future();
  DispatchQueue::global().asyncAfter(1ms, [&] { done.set_value(); });
  await(finished);
  // advance works only in manual time; on the real clock it throws.
  EXPECT_THROW(DispatchClock::advance(1s), std::logic_error);
  DispatchClock::useManualTime();
}

TEST(ProcessExit, PendingTimersNeitherBlockExitNorLeak) {
  // The threadsafe style runs the child as a fresh run of the test program rather than a fork of
  // this one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Exit status 0 shows the process ends while a one-year timer, a main-queue timer, a repeating
  // timer and queued work are all still pending.
  EXPECT_EXIT(
      {
        DispatchQueue queue("test.serial");
        auto resource = std::make_shared<std::vector<int>>(1000);
        queue.asyncAfter(24h * 365, [resource] {});
        DispatchQueue::main().asyncAfter(1h, [resource] {});
        RepeatingTimer::schedule(DispatchQueue::global(), 1h, [resource] {});
        queue.async([] {});
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace platform
