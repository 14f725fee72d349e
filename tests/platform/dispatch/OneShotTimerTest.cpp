#include "platform/dispatch/OneShotTimer.h"

#include "platform/dispatch/DispatchPrecondition.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/detail/TimerService.h"

#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace platform {
namespace {

using namespace std::chrono_literals;

class OneShotTimerTest : public ::testing::Test {
protected:
  void SetUp() override {
    DispatchClock::useManualTime();
    MainLoop::drain();
  }
  void TearDown() override {
    MainLoop::drain();
    DispatchClock::useRealTime();
  }
  static void advance(DispatchClock::duration by) {
    DispatchClock::advance(by);
    MainLoop::drain();
  }
  /// Runs `work` as a task of the main queue, where the timers of these tests live.
  static void onMain(const std::function<void()>& work) {
    DispatchQueue::main().async(work);
    MainLoop::drain();
  }
};

TEST_F(OneShotTimerTest, FiresOnceAfterItsDelay) {
  int fired = 0;
  OneShotTimer timer(DispatchQueue::main());
  onMain([&] { timer.start(30s, [&] { ++fired; }); });
  advance(30s - 1ns);
  EXPECT_EQ(fired, 0);
  onMain([&] { EXPECT_TRUE(timer.isRunning()); });
  advance(1ns);
  EXPECT_EQ(fired, 1);
  onMain([&] { EXPECT_FALSE(timer.isRunning()); });
  advance(1h);
  EXPECT_EQ(fired, 1);
}

TEST_F(OneShotTimerTest, RearmingReplacesThePendingFire) {
  std::vector<int> fired;
  OneShotTimer timer(DispatchQueue::main());
  onMain([&] { timer.start(10s, [&] { fired.push_back(1); }); });
  advance(9s);
  onMain([&] { timer.start(10s, [&] { fired.push_back(2); }); });
  advance(9s);
  EXPECT_TRUE(fired.empty());
  advance(1s);
  EXPECT_EQ(fired, std::vector<int>{2});
}

TEST_F(OneShotTimerTest, StopAndDestructionCancel) {
  int fired = 0;
  OneShotTimer stopped(DispatchQueue::main());
  auto destroyed = std::make_unique<OneShotTimer>(DispatchQueue::main());
  onMain([&] {
    stopped.start(1s, [&] { ++fired; });
    destroyed->start(1s, [&] { ++fired; });
    stopped.stop();
    destroyed.reset();
  });
  advance(2s);
  EXPECT_EQ(fired, 0);
}

TEST_F(OneShotTimerTest, FireMayRearmItsOwnTimer) {
  int fired = 0;
  OneShotTimer timer(DispatchQueue::main());
  std::function<void()> tick = [&] {
    if (++fired < 3)
      timer.start(1s, tick);
  };
  onMain([&] { timer.start(1s, tick); });
  advance(1s);
  advance(1s);
  advance(1s);
  advance(1s);
  EXPECT_EQ(fired, 3);
}

TEST_F(OneShotTimerTest, StartAtFiresAtTheDeadlineOrAtOnceWhenItHasPassed) {
  std::vector<int> fired;
  OneShotTimer ahead(DispatchQueue::main());
  OneShotTimer passed(DispatchQueue::main());
  DispatchClock::time_point start{};
  onMain([&] {
    start = DispatchClock::now();
    ahead.startAt(start + 10s, [&] { fired.push_back(1); });
  });
  // The clock moves on before the second timer is set for a deadline it has passed already: the
  // deadline stands, so it fires at once rather than 10 s after the arming.
  advance(20s);
  EXPECT_EQ(fired, std::vector<int>{1});
  onMain([&] { passed.startAt(start + 10s, [&] { fired.push_back(2); }); });
  EXPECT_EQ(fired, (std::vector<int>{1, 2}));
}

TEST(TimerServiceTest, ATimerSetAfterTheClockPassedItsDeadlineFiresAtOnce) {
  // The clock can be advanced between working out a timer's deadline and setting the timer;
  // the timer must not then wait for the next advance.
  auto& timers = detail::TimerService::shared();
  DispatchClock::useManualTime();
  const auto key = timers.makeKey(timers.now() + 1s);
  DispatchClock::advance(2s);
  int fired = 0;
  timers.schedule(key, [&](DispatchClock::time_point) { ++fired; });
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(timers.cancel(key));
  DispatchClock::useRealTime();
}

TEST(DispatchPreconditionTest, PassesOnTheQueueItNames) {
  DispatchQueue queue("com.velnor.test.precondition");
  queue.sync([&] { dispatchPrecondition(queue); });
  SUCCEED();
}

TEST(DispatchPreconditionDeathTest, EndsTheProcessOffItsQueue) {
  if constexpr (!dispatchChecksEnabled)
    GTEST_SKIP() << "dispatch checks are off in this build";
  DispatchQueue queue("com.velnor.test.precondition");
  EXPECT_DEATH(dispatchPrecondition(queue), "must run on queue \"com.velnor.test.precondition\"");
}

} // namespace
} // namespace platform
