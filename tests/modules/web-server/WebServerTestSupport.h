#pragma once

#include "modules/web-server/LocalWebServer.h"
#include "platform/modules/Promise.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velnor::web::testing {

/// A temporary app package (Info.plist and a "web" folder) made the main bundle for a test.
class TemporaryPackage {
public:
  TemporaryPackage();
  ~TemporaryPackage();
  TemporaryPackage(const TemporaryPackage&) = delete;
  TemporaryPackage& operator=(const TemporaryPackage&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path web() const { return path_ / "web"; }
  /// Writes `content` to web/`relative`, creating its folders.
  void write(const std::filesystem::path& relative, const std::string& content) const;

private:
  std::filesystem::path path_;
};

/// A promise whose settlement a test can wait for.
class PromiseProbe {
public:
  PromiseProbe();
  const platform::Promise& promise() const { return promise_; }
  /// Waits (bounded) for the settlement; fails the test when none comes.
  platform::PromiseSettlement wait();
  bool isSettled() const { return promise_.isSettled(); }

private:
  std::shared_ptr<std::promise<platform::PromiseSettlement>> result_;
  std::shared_future<platform::PromiseSettlement> future_;
  platform::Promise promise_;
};

/// The parts of a settlement tests compare.
bool isResolvedWith(const platform::PromiseSettlement& settlement, const platform::Value& value);
std::optional<platform::PromiseRejection> rejection(const platform::PromiseSettlement& settlement);

/// A free loopback port at the time of the call.
std::uint16_t freePort();

/// A blocking loopback client socket.
class RawClient {
public:
  explicit RawClient(std::uint16_t port);
  ~RawClient();
  RawClient(RawClient&& other) noexcept;
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  void send(const std::string& bytes) const;
  /// Ends the client's sending side.
  void shutdownWrite() const;
  /// Everything until the server closes (bounded wait).
  std::string readToEnd() const;
  /// Up to `count` bytes (bounded wait); fewer only when the server closed.
  std::string read(std::size_t count) const;
  /// Waits (bounded) for bytes and returns all that have arrived; empty once the server has
  /// closed.
  std::string readAvailable() const;
  /// True when the server has closed (or reset) the connection without waiting for it.
  bool isClosedByPeer() const;
  /// Bytes received and not yet read.
  std::size_t queuedBytes() const;
  int descriptor() const { return descriptor_; }
  /// Waits (bounded) until `advance` makes the server close the connection: advances the
  /// dispatch clock by `step` until the end arrives. Returns whatever arrived before it.
  std::string advanceUntilClosed(std::chrono::nanoseconds step) const;
  /// Waits (bounded) until the server, which runs in this process, has taken every byte this
  /// client sent out of its socket. Its queue may still have to handle them.
  void waitUntilServerTookAll() const;
  /// True while the server, which runs in this process, holds its end of the connection open.
  bool isServerEndOpen() const;

private:
  int descriptor_ = -1;
};

/// A parsed reply: status line, header fields in their order, body.
struct Reply {
  std::string statusLine;
  std::vector<std::pair<std::string, std::string>> fields;
  std::string body;

  std::optional<std::string> field(const std::string& name) const;
  std::map<std::string, std::string> fieldMap() const;
};
Reply parseReply(const std::string& raw);

/// Sends `request` on a new connection and reads the whole reply.
std::string roundTrip(std::uint16_t port, const std::string& request);

/// Records the order in which promises settle.
class SettlementLog {
public:
  /// A promise that appends `tag` (and ":resolved" or ":" + the rejection message) when settled.
  platform::Promise promise(std::string tag);
  std::vector<std::string> entries() const;

private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

/// A test with a temporary package as the main bundle and a server, stopped at the end; the
/// dispatch clock is manual, so timers fire only when the test advances it.
class WebServerTest : public ::testing::Test {
protected:
  WebServerTest();
  ~WebServerTest() override;

  platform::PromiseSettlement start(std::uint16_t port);
  bool isRunning();
  void stop();
  /// Waits until every task queued on the server's queue before this call has run.
  void sync() { isRunning(); }
  /// Waits until the server has read and handled every byte `client` sent.
  void waitUntilHandled(const RawClient& client);
  /// Advances the dispatch clock by `step` until the server has closed its end of `client`'s
  /// connection, reading nothing meanwhile; fails the test when it never does.
  void advanceUntilServerCloses(const RawClient& client, std::chrono::nanoseconds step);
  /// Starts on a free port and returns it; fails the test unless the start resolves.
  std::uint16_t startOnFreePort();

  TemporaryPackage package_;
  std::shared_ptr<LocalWebServer> server_;
};

} // namespace velnor::web::testing
