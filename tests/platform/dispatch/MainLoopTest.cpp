#include "platform/dispatch/DispatchQueue.h"
#include "tests/platform/dispatch/TestSupport.h"

#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace platform {
namespace {

using testing::await;

class MainQueue : public ::testing::Test {
protected:
  void SetUp() override { MainLoop::drain(); }
  void TearDown() override { MainLoop::drain(); }

  DispatchQueue& main = DispatchQueue::main();
};

TEST_F(MainQueue, DrainRunsReadyTasksInOrderOnTheCallingThreadAsMainThread) {
  const auto caller = std::this_thread::get_id();
  std::vector<int> order;
  std::vector<bool> onMain;
  auto record = [&](int step) {
    order.push_back(step);
    onMain.push_back(isMainThread() && main.isCurrent() && std::this_thread::get_id() == caller);
  };
  main.async([&] {
    record(1);
    main.async([&] { record(4); }); // queued while draining: runs in the same drain
  });
  main.async([&] { record(2); });
  main.async([&] { record(3); });

  EXPECT_TRUE(order.empty());
  EXPECT_FALSE(isMainThread());
  EXPECT_EQ(MainLoop::drain(), 4u);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(onMain, std::vector<bool>(4, true));
  EXPECT_FALSE(isMainThread());
  EXPECT_FALSE(main.isCurrent());
  EXPECT_EQ(MainLoop::drain(), 0u);
}

TEST_F(MainQueue, RunServesTheQueueOnItsThreadUntilStopped) {
  std::promise<std::thread::id> started;
  auto loopThreadId = started.get_future();
  main.async([&] { started.set_value(std::this_thread::get_id()); });
  std::thread loop([] { MainLoop::run(); });
  const auto loopId = await(loopThreadId);
  EXPECT_EQ(loopId, loop.get_id());
  EXPECT_FALSE(isMainThread());

  // Another thread's sync runs on the loop, behind what was queued before it.
  std::vector<int> order;
  main.async([&] { order.push_back(1); });
  std::thread::id syncRanOn;
  bool syncSawMain = false;
  main.sync([&] {
    order.push_back(2);
    syncRanOn = std::this_thread::get_id();
    syncSawMain = isMainThread() && main.isCurrent();
  });
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(syncRanOn, loopId);
  EXPECT_TRUE(syncSawMain);
  // Drain on a thread other than the serving one leaves the queue to the loop.
  EXPECT_EQ(MainLoop::drain(), 0u);

  MainLoop::stop();
  loop.join();
  EXPECT_FALSE(isMainThread());
}

TEST_F(MainQueue, StopBeforeRunIsNotLost) {
  MainLoop::stop();
  MainLoop::run(); // returns at once
  EXPECT_FALSE(isMainThread());
}

TEST_F(MainQueue, RunWhileAnotherThreadServesTheQueueIsRefused) {
  std::promise<void> started;
  auto loopStarted = started.get_future();
  main.async([&] { started.set_value(); });
  std::thread loop([] { MainLoop::run(); });
  await(loopStarted);
  EXPECT_THROW(MainLoop::run(), std::logic_error);
  MainLoop::stop();
  loop.join();
}

TEST_F(MainQueue, RunTakesOverFromAThreadServingTheQueueForTheMoment) {
  // A sync made while no loop runs serves the queue on its caller; a loop starting meanwhile
  // waits for it instead of failing.
  std::promise<void> serving;
  auto servingStarted = serving.get_future();
  std::promise<void> gate;
  auto opened = gate.get_future().share();
  std::thread caller([&] {
    DispatchQueue::main().sync([&] {
      serving.set_value();
      opened.wait();
    });
  });
  await(servingStarted);
  std::thread loop([] { MainLoop::run(); });
  gate.set_value();
  caller.join();

  std::promise<std::thread::id> ranOn;
  auto loopThreadId = ranOn.get_future();
  main.async([&] { ranOn.set_value(std::this_thread::get_id()); });
  EXPECT_EQ(await(loopThreadId), loop.get_id());
  MainLoop::stop();
  loop.join();
}

TEST_F(MainQueue, SyncWithoutLoopServesTheQueueOnTheCallingThread) {
  std::vector<int> order;
  main.async([&] { order.push_back(1); });
  std::promise<bool> result;
  auto sawMain = result.get_future();
  std::thread caller([&] {
    main.sync([&] {
      order.push_back(2);
      result.set_value(isMainThread() && main.isCurrent());
    });
  });
  caller.join();
  EXPECT_TRUE(await(sawMain));
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_FALSE(isMainThread());
}

TEST_F(MainQueue, ServeUntilSeesAWakeUpThatComesWhileItsConditionIsAsked) {
  // The awaited thread ends right after the condition looked: its wake-up comes between the
  // question and the wait. A serving thread that counted wake-ups only after asking would wait
  // for one that never comes; the guard below then wakes it once more and the test fails.
  std::atomic<bool> ended{false};
  std::atomic<bool> rescued{false};
  int asked = 0;
  std::promise<void> served;
  auto servedFuture = served.get_future();
  std::thread guard([&] {
    if (servedFuture.wait_for(testing::hangGuard) != std::future_status::ready) {
      rescued = true;
      MainLoop::wakeUp();
    }
  });
  MainLoop::serveUntil([&] {
    const bool answer = ended.load();
    if (++asked == 1) {
      std::thread ending([&] {
        ended = true;
        MainLoop::wakeUp();
      });
      ending.join();
    }
    return answer;
  });
  served.set_value();
  guard.join();
  EXPECT_FALSE(rescued) << "the wake-up that came while the condition was asked was lost";
  EXPECT_EQ(asked, 2);
}

TEST_F(MainQueue, SyncFromAMainQueueTaskRunsInline) {
  std::vector<int> order;
  main.async([&] {
    order.push_back(1);
    main.sync([&] { order.push_back(2); });
    order.push_back(3);
  });
  MainLoop::drain();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

} // namespace
} // namespace platform
