/*
 * Checks that a DispatchQueue's asio executor runs asio handlers as ordinary tasks of that queue.
 * Handlers posted through the executor interleave with queue.async tasks in submission order
 * without overlapping. Executors compare equal only when they come from the same queue, and timer,
 * accept and read completions run on the queue. Handlers posted to the main queue's executor wait
 * until MainLoop::drain runs them. Each test waits on a future through await, or on the queue
 * through sync, before it checks what the work recorded.
 */
#include "platform/dispatch/DispatchQueue.h"
#include "tests/platform/dispatch/TestSupport.h"

#include <array>
#include <atomic>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace platform {
namespace {

namespace asio = boost::asio;
using testing::await;

TEST(QueueExecutor, HandlersRunSerialisedWithTasksInQueueOrder) {
  DispatchQueue queue("test.serial");
  std::vector<int> order;
  std::atomic<int> running{0};
  bool overlapped = false;
  bool offQueue = false;
  auto step = [&](int index) {
    // running counts the steps currently inside this lambda, so a second step entering before the
    // first left would see 2. Both flags only ever turn true, so one bad step stays visible at the
    // end.
    overlapped = overlapped || ++running > 1;
    offQueue = offQueue || !queue.isCurrent();
    order.push_back(index);
    --running;
  };
  constexpr int steps = 2000;
  for (int i = 0; i < steps; i += 2) {
    // Even indices go through the asio executor and odd ones through queue.async, so the final
    // order is 0, 1, 2, … only if both paths feed the same serial order.
    asio::post(queue.executor(), [&, i] { step(i); });
    queue.async([&, i] { step(i + 1); });
  }
  // An empty sync task returns only after every task queued before it has run, so the plain vector
  // and bools can be read afterwards without a lock.
  queue.sync([] {});
  EXPECT_FALSE(overlapped);
  EXPECT_FALSE(offQueue);
  ASSERT_EQ(order.size(), std::size_t{steps});
  for (int i = 0; i < steps; ++i)
    ASSERT_EQ(order[i], i);
}

TEST(QueueExecutor, ExecutorsOfOneQueueCompareEqual) {
  DispatchQueue first("test.first");
  DispatchQueue second("test.second");
  EXPECT_EQ(first.executor(), first.executor());
  EXPECT_NE(first.executor(), second.executor());
}

TEST(QueueExecutor, AsioTimerCompletesOnTheQueue) {
  DispatchQueue queue("test.serial");
  asio::steady_timer timer(queue.executor());
  // A zero expiry completes the wait at once, but the handler still has to be dispatched through
  // the timer's executor.
  timer.expires_after(std::chrono::milliseconds(0));
  std::promise<bool> result;
  auto onQueue = result.get_future();
  timer.async_wait(
      [&](boost::system::error_code error) { result.set_value(!error && queue.isCurrent()); });
  EXPECT_TRUE(await(onQueue));
}

TEST(QueueExecutor, TcpAcceptAndReadHandlersRunOnTheQueue) {
  DispatchQueue queue("com.velnor.web-server");
  // Port 0 lets the system choose a free port; the client learns it from local_endpoint below.
  asio::ip::tcp::acceptor acceptor(queue.executor(),
                                   asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  asio::ip::tcp::socket accepted(queue.executor());
  std::array<char, 16> buffer{};
  std::promise<std::pair<std::string, bool>> received;
  auto result = received.get_future();
  bool acceptOnQueue = false;

  acceptor.async_accept(accepted, [&](boost::system::error_code error) {
    // An ASSERT inside a handler only returns from that handler; the promise then stays unset and
    // await fails after the hang guard.
    ASSERT_FALSE(error) << error.message();
    // Written in the accept handler and read in the read handler, both on the queue, so no
    // synchronisation is needed.
    acceptOnQueue = queue.isCurrent();
    accepted.async_read_some(asio::buffer(buffer), [&](boost::system::error_code readError,
                                                       std::size_t size) {
      ASSERT_FALSE(readError) << readError.message();
      received.set_value({std::string(buffer.data(), size), acceptOnQueue && queue.isCurrent()});
    });
  });

  // The client uses its own io_context with blocking calls, so it needs no run loop and never
  // touches the queue.
  asio::io_context clientContext;
  asio::ip::tcp::socket client(clientContext);
  client.connect(acceptor.local_endpoint());
  asio::write(client, asio::buffer(std::string("ping")));

  const auto [data, onQueue] = await(result);
  EXPECT_EQ(data, "ping");
  EXPECT_TRUE(onQueue);
  // Close the queue's I/O objects on their queue, where their handlers run.
  queue.sync([&] {
    accepted.close();
    acceptor.close();
  });
}

TEST(QueueExecutor, MainQueueHandlersRunWhenTheMainQueueIsDrained) {
  // Clears whatever earlier tests left on the main queue, so the count checked below is only this
  // test's post.
  MainLoop::drain();
  bool ran = false;
  // isMainThread is read inside the handler, so it records the thread the handler actually ran on.
  asio::post(DispatchQueue::main().executor(), [&] { ran = isMainThread(); });
  // Posting does not run the handler inline, even when the test itself is on the main thread.
  EXPECT_FALSE(ran);
  // drain returns how many tasks it ran; exactly one means nothing else was waiting.
  EXPECT_EQ(MainLoop::drain(), 1u);
  EXPECT_TRUE(ran);
}

} // namespace
} // namespace platform
