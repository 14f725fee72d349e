#include "platform/dispatch/WorkInFlight.h"

#include "platform/dispatch/DispatchClock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "tests/platform/dispatch/TestSupport.h"

#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace {

using namespace std::chrono_literals;

/// Settling on the main queue in manual time: the test drains the queue and moves the clock.
class WorkInFlightTest : public ::testing::Test {
protected:
  void SetUp() override {
    DispatchClock::useManualTime();
    MainLoop::drain();
    baseline_ = WorkInFlight::count();
  }
  void TearDown() override {
    MainLoop::drain();
    EXPECT_EQ(WorkInFlight::count(), baseline_) << "every token the test began has ended";
  }

  /// Settles the main queue within `bound`, noting "settled" in the log when it does.
  void settle(DispatchClock::duration bound = 1s) {
    WorkInFlight::settle(main, bound, [this] { log.emplace_back("settled"); });
  }

  static void advance(DispatchClock::duration by) {
    DispatchClock::advance(by);
    MainLoop::drain();
  }

  DispatchQueue& main = DispatchQueue::main();
  std::vector<std::string> log; // touched on the main queue only
  std::size_t baseline_ = 0;
};

TEST_F(WorkInFlightTest, NothingInFlightSettlesAfterWhatTheQueueHoldsAlready) {
  main.async([this] { log.emplace_back("queued before"); });
  settle();
  MainLoop::drain();
  EXPECT_EQ(log, (std::vector<std::string>{"queued before", "settled"}));
}

TEST_F(WorkInFlightTest, WaitsForTheWorkAndForWhatItQueuedBeforeItEnded) {
  auto token = WorkInFlight::begin();
  EXPECT_EQ(WorkInFlight::count(), baseline_ + 1);
  settle();
  MainLoop::drain();
  EXPECT_TRUE(log.empty()) << "the work is still in flight";

  // The work ends on another thread, as a completion does after posting its result.
  std::thread worker([this, token = std::move(token)]() mutable {
    main.async([this] { log.emplace_back("the work's result"); });
    token.end();
    token.end(); // ends once
  });
  worker.join();
  MainLoop::drain();
  EXPECT_EQ(log, (std::vector<std::string>{"the work's result", "settled"}));
}

TEST_F(WorkInFlightTest, WorkThatTheQueuedResultBeginsIsWaitedForToo) {
  auto first = WorkInFlight::begin();
  std::optional<WorkInFlight::Token> second;
  settle();
  main.async([&] { second = WorkInFlight::begin(); });
  first.end();
  MainLoop::drain();
  EXPECT_TRUE(log.empty()) << "the second piece is in flight";
  main.async([&] { second.reset(); }); // a destroyed token ends its work
  MainLoop::drain();
  EXPECT_EQ(log, (std::vector<std::string>{"settled"}));
}

TEST_F(WorkInFlightTest, WorkThatNeverEndsIsGivenUpAtTheBoundAndSettlesOnce) {
  auto token = WorkInFlight::begin();
  settle(1s);
  advance(1s - 1ns);
  EXPECT_TRUE(log.empty());
  advance(1ns);
  EXPECT_EQ(log, (std::vector<std::string>{"settled"}));
  token.end();
  advance(1s);
  EXPECT_EQ(log, (std::vector<std::string>{"settled"})) << "the end of the work comes too late";
}

TEST_F(WorkInFlightTest, ATokenMovesWithItsWork) {
  auto token = WorkInFlight::begin();
  WorkInFlight::Token moved(std::move(token));
  EXPECT_EQ(WorkInFlight::count(), baseline_ + 1);
  WorkInFlight::Token assigned;
  assigned = std::move(moved);
  EXPECT_EQ(WorkInFlight::count(), baseline_ + 1);
  assigned = WorkInFlight::begin(); // the work it held ends
  EXPECT_EQ(WorkInFlight::count(), baseline_ + 1);
  assigned.end();
  EXPECT_EQ(WorkInFlight::count(), baseline_);
}

TEST_F(WorkInFlightTest, WorkPostedToRunNowIsInFlightFromItsPostingUntilItHasRun) {
  // A serial queue held by its first task: what is posted behind it has not started.
  DispatchQueue queue("com.velnor.test.in-flight");
  std::promise<void> release;
  queue.async([gate = release.get_future().share()] { gate.wait(); },
              TaskShutdownBehavior::continueOnShutdown);
  std::promise<void> ran;
  queue.async([&] { main.async([this] { log.emplace_back("the report's answer"); }); });
  // Neither delayed work nor what the end does not wait for holds it up.
  queue.async([] {}, TaskShutdownBehavior::skipOnShutdown);
  auto later = queue.asyncAfter(
      1h, [] {}, TaskShutdownBehavior::blockShutdown);
  queue.async([&ran] { ran.set_value(); }, TaskShutdownBehavior::continueOnShutdown);
  settle(1s);
  MainLoop::drain();
  EXPECT_TRUE(log.empty()) << "the queued report is under way though it has not started";

  release.set_value();
  auto done = ran.get_future();
  testing::await(done);
  MainLoop::drain();
  EXPECT_EQ(log, (std::vector<std::string>{"the report's answer", "settled"}));
  later->cancel();
}

} // namespace
} // namespace platform
