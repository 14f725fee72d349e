/*
 * Tests TCPListener and TCPConnection over loopback. The fixture owns a dispatch queue, and
 * listener and connection calls are made through queue_.sync so they run there. State and
 * connection reports are posted into Mailboxes, which the test thread waits on. A typical test
 * starts a listener, takes the setup and ready states, connects a plain socket to the bound port,
 * takes the accepted connection, starts it on the queue, and then sends or receives.
 * TCPListenerTesting can hold a start, inject states or fail creation, and the fixture resets it
 * after each test.
 */
#include "platform/network/TCPListener.h"

#include "platform/network/TCPListenerTesting.h"

#include <algorithm>
#include <arpa/inet.h>
#include <boost/asio/buffer.hpp>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

using namespace std::chrono_literals;

/// Events reported on the queue, waited for on the test thread.
template <class Event> class Mailbox {
public:
  void post(Event event) {
    // Notifies under the lock: a test may destroy its mailbox as soon as `take` returns, which it
    // cannot do before the poster has let go of the lock, and so of the condition variable.
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    changed_.notify_all();
  }
  // Waits up to 30 seconds. On timeout it records a failure and returns a default Event, so the
  // test goes on: an empty text, a null connection, or a StateEvent in setup.
  Event take() {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, 30s, [&] { return !events_.empty(); })) {
      ADD_FAILURE() << "no event arrived";
      return Event{};
    }
    Event event = std::move(events_.front());
    events_.pop_front();
    return event;
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Event> events_;
};

struct StateEvent {
  // Defaulted so that the Event{} returned after a timeout is well-formed.
  ListenerState state = ListenerState::setup;
  std::optional<Error> error;
};

// Blocking IPv4 connect to 127.0.0.1. A failed connect is recorded, but the descriptor is returned
// either way.
int connectTo(std::uint16_t port) {
  int descriptor = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return descriptor;
}

class TCPListenerTest : public testing::Test {
protected:
  ~TCPListenerTest() override {
    // Handlers go first: the cancelled report must not reach this fixture once it is gone.
    if (listener_)
      queue_.sync([&] {
        listener_->setStateUpdateHandler(nullptr);
        listener_->setNewConnectionHandler(nullptr);
        listener_->cancel();
      });
    TCPListenerTesting::reset();
  }

  /// Creates and starts a listener whose reports land in the mailboxes.
  void startListener(std::uint16_t port = 0) {
    // Port 0 lets the system pick a free port, which port() reports once the listener is ready.
    listener_ = TCPListener::create({"127.0.0.1", port, true});
    listener_->setStateUpdateHandler(
        [this](ListenerState state, const std::optional<Error>& error) {
          states_.post({state, error});
        });
    listener_->setNewConnectionHandler(
        [this](std::shared_ptr<TCPConnection> connection) { connections_.post(connection); });
    queue_.sync([&] { listener_->start(queue_); });
  }

  /// Starts a listener and connects to it: `peer` receives the client's socket, and the
  /// connection the listener accepted is returned.
  std::shared_ptr<TCPConnection> acceptOne(int& peer) {
    startListener();
    // Two takes consume setup and ready, because port() has a value only once ready has been
    // reported.
    states_.take();
    states_.take();
    peer = connectTo(*listener_->port());
    return connections_.take();
  }

  DispatchQueue queue_{"test.network"};
  std::shared_ptr<TCPListener> listener_;
  Mailbox<StateEvent> states_;
  Mailbox<std::shared_ptr<TCPConnection>> connections_;
};

TEST_F(TCPListenerTest, ListensAcceptsReceivesAndSends) {
  startListener();
  EXPECT_EQ(states_.take().state, ListenerState::setup);
  EXPECT_EQ(states_.take().state, ListenerState::ready);
  ASSERT_TRUE(listener_->port().has_value());

  int peer = connectTo(*listener_->port());
  auto connection = connections_.take();
  ASSERT_NE(connection, nullptr);

  Mailbox<std::string> received;
  Mailbox<std::string> sent;
  // Re-arms itself after each delivery until the stream ends or fails. Each delivery is posted as
  // its bytes plus "|end" or "|error" markers: the peer's "ping" arrives as "ping", and its
  // shutdown as an empty "|end".
  std::function<void()> receiveNext = [&] {
    connection->receive(1, 8192,
                        [&](std::span<const std::uint8_t> content, bool isComplete,
                            const std::optional<Error>& error) {
                          received.post(std::string(content.begin(), content.end()) +
                                        (isComplete ? "|end" : "") + (error ? "|error" : ""));
                          if (!isComplete && !error)
                            receiveNext();
                        });
  };
  // Static, because the send completes on the queue after the sync lambda has returned, and the
  // buffer must still exist then.
  static const std::string reply = "pong";
  queue_.sync([&] {
    connection->start(queue_);
    receiveNext();
    connection->send(boost::asio::buffer(reply), [&](const std::optional<Error>& error) {
      sent.post(error ? error->localizedDescription : "sent");
    });
  });
  ASSERT_EQ(::send(peer, "ping", 4, 0), 4);
  EXPECT_EQ(received.take(), "ping");
  EXPECT_EQ(sent.take(), "sent");
  char buffer[8] = {};
  // MSG_WAITALL makes recv wait for all four reply bytes instead of returning a partial read.
  EXPECT_EQ(::recv(peer, buffer, 4, MSG_WAITALL), 4);
  EXPECT_EQ(std::string(buffer), "pong");
  ::shutdown(peer, SHUT_WR);
  EXPECT_EQ(received.take(), "|end");
  ::close(peer);
}

TEST_F(TCPListenerTest, CancelEndsOperationsAndReportsCancelled) {
  int peer = -1;
  auto connection = acceptOne(peer);
  Mailbox<std::string> events;
  queue_.sync([&] {
    connection->setStateUpdateHandler([&](ConnectionState state, const std::optional<Error>&) {
      if (state == ConnectionState::cancelled)
        events.post("cancelled");
    });
    connection->start(queue_);
    connection->receive(
        1, 8192, [&](std::span<const std::uint8_t>, bool, const std::optional<Error>& error) {
          events.post(error ? "receive:" + std::to_string(error->code) : "receive");
        });
    connection->cancel();
  });
  // The cancelled state and the receive error both arrive, but in no fixed order, so they are
  // compared as a set.
  std::set<std::string> seen{events.take(), events.take()};
  EXPECT_EQ(seen, (std::set<std::string>{"cancelled", "receive:" + std::to_string(ECANCELED)}));
  char byte;
  // The cancelled connection has closed its end, so the peer reads end-of-stream (0 bytes).
  EXPECT_EQ(::recv(peer, &byte, 1, 0), 0);
  ::close(peer);

  queue_.sync([&] { listener_->cancel(); });
  EXPECT_EQ(states_.take().state, ListenerState::cancelled);
  // Reset after the cancelled state has been taken, so the fixture destructor has nothing left to
  // cancel.
  listener_.reset();
}

TEST_F(TCPListenerTest, PortInUseFailsWithTheSystemError) {
  startListener();
  states_.take();
  states_.take();
  // first keeps the bound listener alive, while listener_ is freed for a second listener on the
  // same port.
  auto first = listener_;
  listener_.reset();
  auto port = *first->port();
  startListener(port);
  EXPECT_EQ(states_.take().state, ListenerState::setup);
  // The second listener reports setup and then failed, carrying EADDRINUSE and the system's text
  // for it.
  auto failed = states_.take();
  EXPECT_EQ(failed.state, ListenerState::failed);
  ASSERT_TRUE(failed.error.has_value());
  EXPECT_EQ(failed.error->code, EADDRINUSE);
  EXPECT_EQ(failed.error->localizedDescription, std::strerror(EADDRINUSE));
  // The fixture only tears down listener_, which is the second listener, so the first is silenced
  // and cancelled here.
  queue_.sync([&] {
    first->setStateUpdateHandler(nullptr);
    first->cancel();
  });
}

TEST_F(TCPListenerTest, HostThatIsNoAddressCannotBeCreated) {
  try {
    // A host name instead of a numeric address makes create throw, with code EINVAL.
    TCPListener::create({"localhost-by-name", 80, true});
    FAIL() << "created";
  } catch (const ErrorException& failure) {
    EXPECT_EQ(failure.error().code, EINVAL);
  }
}

TEST_F(TCPListenerTest, TestSeamHoldsStartsAndReportsStates) {
  // While held, start reports only setup and leaves port() empty. The injected states then drive
  // the listener: after an injected ready, port() has a value and a connection is accepted.
  TCPListenerTesting::holdStart(true);
  startListener();
  EXPECT_EQ(TCPListenerTesting::lastStarted(), listener_);
  EXPECT_EQ(states_.take().state, ListenerState::setup);
  EXPECT_FALSE(listener_->port().has_value());

  TCPListenerTesting::report(listener_, ListenerState::waiting, posixError(ENETDOWN));
  auto waiting = states_.take();
  EXPECT_EQ(waiting.state, ListenerState::waiting);
  EXPECT_EQ(waiting.error->code, ENETDOWN);

  TCPListenerTesting::report(listener_, ListenerState::ready);
  EXPECT_EQ(states_.take().state, ListenerState::ready);
  ASSERT_TRUE(listener_->port().has_value());
  int peer = connectTo(*listener_->port());
  EXPECT_NE(connections_.take(), nullptr);
  ::close(peer);

  TCPListenerTesting::report(listener_, ListenerState::failed, posixError(ENETDOWN));
  EXPECT_EQ(states_.take().state, ListenerState::failed);
  EXPECT_EQ(listener_->state(), ListenerState::failed);

  Error error{"Test", 1, "no listener", {}};
  // Makes the next create throw this error, even with a default configuration.
  TCPListenerTesting::failCreation(error);
  EXPECT_THROW(TCPListener::create({}), ErrorException);
}

TEST_F(TCPListenerTest, FinishSendingEndsTheStreamAfterQueuedSendsAndKeepsReceiving) {
  int peer = -1;
  auto connection = acceptOne(peer);
  ASSERT_NE(connection, nullptr);
  Mailbox<std::string> received;
  static const std::string reply = "bye";
  queue_.sync([&] {
    connection->start(queue_);
    connection->send(boost::asio::buffer(reply), [](const std::optional<Error>&) {});
    connection->finishSending();
    connection->receive(
        1, 8192, [&](std::span<const std::uint8_t> content, bool, const std::optional<Error>&) {
          received.post(std::string(content.begin(), content.end()));
        });
  });
  char buffer[8] = {};
  // Asks for 8 bytes with MSG_WAITALL. Getting 3 shows that the stream ended right after "bye".
  EXPECT_EQ(::recv(peer, buffer, sizeof buffer, MSG_WAITALL), 3);
  EXPECT_EQ(std::string(buffer), "bye");
  // Sending has finished, but receiving has not, so the peer's later bytes still reach the
  // connection.
  ASSERT_EQ(::send(peer, "late", 4, 0), 4);
  EXPECT_EQ(received.take(), "late");
  ::close(peer);
  queue_.sync([&] { connection->cancel(); });
}

/// A file of `size` bytes with a known pattern, open for reading.
std::shared_ptr<const FileDescriptor> patternFile(std::size_t size, std::string& content) {
  // Repeats the alphabet, so byte i is 'a' + i % 26; for example, byte 27 is 'b'.
  content.resize(size);
  for (std::size_t i = 0; i < size; ++i)
    content[i] = static_cast<char>('a' + i % 26);
  char path[] = "/tmp/velnor-region-XXXXXX";
  // The name is unlinked at once, so the file stays reachable only through the descriptor returned
  // below.
  int descriptor = ::mkstemp(path);
  EXPECT_GE(descriptor, 0);
  ::unlink(path);
  EXPECT_EQ(::write(descriptor, content.data(), size), static_cast<ssize_t>(size));
  return std::make_shared<const FileDescriptor>(descriptor);
}

std::string readToEnd(int peer) {
  std::string received;
  char buffer[65536];
  for (;;) {
    // Reads until end-of-stream or an error, either of which ends the loop.
    auto count = ::recv(peer, buffer, sizeof buffer, 0);
    if (count <= 0)
      return received;
    received.append(buffer, static_cast<std::size_t>(count));
  }
}

TEST_F(TCPListenerTest, BatchedHeaderFileRegionAndEndArriveInOrder) {
  int peer = -1;
  auto connection = acceptOne(peer);
  std::string content;
  // 3 << 20 is 3,145,728 bytes.
  const std::size_t size = std::size_t{3} << 20; // More than the socket takes at once.
  auto file = patternFile(size, content);
  Mailbox<std::string> events;
  std::vector<std::size_t> progress;
  static const std::string header = "header|";
  queue_.sync([&] {
    connection->start(queue_);
    TCPConnection::Batch batch(*connection);
    connection->send(boost::asio::buffer(header), nullptr);
    // The region starts at offset 1 and runs for size - 1 bytes, so the peer should get the
    // header, then content without its first byte, then the end.
    connection->send(
        FileRegion{file, 1, size - 1},
        [&](const std::optional<Error>& error) { events.post(error ? "error" : "sent"); },
        [&](std::size_t written) { progress.push_back(written); });
    connection->finishSending();
  });
  // Comparing with == inside EXPECT_TRUE means a failure does not print megabytes of content.
  EXPECT_TRUE(readToEnd(peer) == header + content.substr(1));
  EXPECT_EQ(events.take(), "sent");
  queue_.sync([&] {
    // Progress is written on the queue, so it is read there too. The written counts must not
    // decrease, and the last must be 3,145,727.
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), size - 1);
    connection->cancel();
  });
  ::close(peer);
}

TEST_F(TCPListenerTest, LargeFileRegionLetsOtherWorkOnTheQueueRunBetweenSlices) {
  int peer = -1;
  auto connection = acceptOne(peer);
  std::string content;
  const std::size_t size = 6 * TCPConnection::kRegionSlice;
  auto file = patternFile(size, content);
  Mailbox<std::string> events;
  std::vector<std::size_t> progress;
  std::size_t takenWhenOtherWorkRan = 0;
  queue_.sync([&] {
    connection->start(queue_);
    connection->send(
        FileRegion{file, 0, size},
        [&](const std::optional<Error>& error) { events.post(error ? "error" : "sent"); },
        [&](std::size_t written) { progress.push_back(written); });
    connection->finishSending();
    // Queued behind the send's first slice: it runs once at most one more slice has gone,
    // however fast the peer reads.
    queue_.async([&] { takenWhenOtherWorkRan = progress.empty() ? 0 : progress.back(); });
  });
  EXPECT_TRUE(readToEnd(peer) == content);
  EXPECT_EQ(events.take(), "sent");
  queue_.sync([&] {
    // With six slices in all, the queued work must have run after no more than two of them had
    // been written.
    EXPECT_LE(takenWhenOtherWorkRan, 2 * TCPConnection::kRegionSlice);
    EXPECT_EQ(progress.back(), size);
    connection->cancel();
  });
  ::close(peer);
}

TEST_F(TCPListenerTest, FileRegionBeyondTheFileSendsWhatThereIsThenFails) {
  // A file that shrank: its bytes go, the send fails, and the peer reads them and the end.
  int peer = -1;
  auto connection = acceptOne(peer);
  std::string content;
  auto file = patternFile(1000, content);
  Mailbox<std::string> events;
  queue_.sync([&] {
    connection->start(queue_);
    TCPConnection::Batch batch(*connection);
    // Asks for 5000 bytes from a 1000-byte file.
    connection->send(FileRegion{file, 0, 5000}, [&](const std::optional<Error>& error) {
      events.post(error ? "error" : "sent");
    });
    connection->finishSending();
  });
  EXPECT_EQ(events.take(), "error");
  queue_.sync([&] { connection->cancel(); });
  // The peer receives exactly the file's 1000 bytes and then end-of-stream, even though the send
  // reported an error.
  EXPECT_EQ(readToEnd(peer), content);
  ::close(peer);
}

} // namespace
} // namespace platform
