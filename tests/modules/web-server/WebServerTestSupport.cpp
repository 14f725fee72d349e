/*
 * Implements the helpers web server tests share: a temporary package made the main bundle, promise
 * probes, a raw loopback client, a reply parser, a settlement log and the WebServerTest fixture.
 * Every wait is bounded by kWait and reports ADD_FAILURE instead of hanging. The server runs in
 * this process, so the client finds the server's end of a connection in /proc/self/fd and reads
 * both socket queues to see when the server has read everything. The fixture sets DispatchClock to
 * manual time, so timers fire only when a test advances it.
 */
#include "tests/modules/web-server/WebServerTestSupport.h"

#include "platform/bundle/Bundle.h"
#include "platform/dispatch/DispatchClock.h"
#include "platform/network/TCPListenerTesting.h"
#include "tests/support/FreePort.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace velnor::web::testing {
namespace {

/// How long a test waits for the server before it gives up; generous for loaded machines.
constexpr int kWaitMilliseconds = 30000;
// The same bound as a duration; poll takes the int form in milliseconds.
constexpr auto kWait = std::chrono::milliseconds(kWaitMilliseconds);

// The atomic counter gives each call a fresh folder: with pid 4242, velnor-web-4242-0, then
// velnor-web-4242-1.
std::filesystem::path uniqueFolder() {
  static std::atomic<int> counter{0};
  auto path = std::filesystem::temp_directory_path() /
              ("velnor-web-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  std::filesystem::remove_all(path);
  std::filesystem::create_directories(path);
  return path;
}

// Port and address are both in network byte order, so they compare directly; the padding bytes are
// ignored.
bool sameEndpoint(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_family == b.sin_family && a.sin_port == b.sin_port &&
         a.sin_addr.s_addr == b.sin_addr.s_addr;
}

/// The descriptor of this process that holds the other end of the loopback connection
/// `descriptor`, or -1.
int otherEnd(int descriptor) {
  sockaddr_in local{};
  sockaddr_in peer{};
  // Each call overwrites length, so it is reset before every use.
  socklen_t length = sizeof local;
  if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &length) != 0)
    return -1;
  length = sizeof peer;
  if (::getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
    return -1;
  std::error_code error;
  // Descriptors that are not sockets fail getsockname and are skipped. A match is the socket whose
  // local address is our peer and whose peer is our local address. If /proc cannot be read, no
  // entry is seen and the result is -1.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    int candidate = std::atoi(entry.path().filename().c_str());
    sockaddr_in candidateLocal{};
    sockaddr_in candidatePeer{};
    length = sizeof candidateLocal;
    if (candidate == descriptor ||
        ::getsockname(candidate, reinterpret_cast<sockaddr*>(&candidateLocal), &length) != 0)
      continue;
    length = sizeof candidatePeer;
    if (::getpeername(candidate, reinterpret_cast<sockaddr*>(&candidatePeer), &length) != 0)
      continue;
    if (sameEndpoint(candidateLocal, peer) && sameEndpoint(candidatePeer, local))
      return candidate;
  }
  return -1;
}

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

} // namespace

// Writes an Info.plist with a bundle identifier and web/index.html, then makes the folder the main
// bundle; a failure throws, so the test fails while being constructed.
TemporaryPackage::TemporaryPackage() : path_(uniqueFolder()) {
  std::ofstream(path_ / "Info.plist") << R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict><key>CFBundleIdentifier</key><string>im.velnor.test</string></dict></plist>
)";
  std::filesystem::create_directories(web());
  write("index.html", "<!doctype html><title>root</title>\n");
  std::string error;
  if (!platform::Bundle::setMainBundlePath(path_, &error))
    throw std::runtime_error("cannot load the test package: " + error);
}

TemporaryPackage::~TemporaryPackage() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing.
  std::filesystem::remove_all(path_, ignored);
}

void TemporaryPackage::write(const std::filesystem::path& relative,
                             const std::string& content) const {
  auto file = web() / relative;
  std::filesystem::create_directories(file.parent_path());
  // Binary mode writes the bytes unchanged.
  std::ofstream(file, std::ios::binary) << content;
}

// The callback holds its own reference to the std::promise, so it stays valid for as long as the
// callback exists; the shared future lets wait read the result.
PromiseProbe::PromiseProbe()
    : result_(std::make_shared<std::promise<platform::PromiseSettlement>>()),
      future_(result_->get_future().share()),
      promise_([result = result_](platform::PromiseSettlement settlement) {
        result->set_value(std::move(settlement));
      }) {}

platform::PromiseSettlement PromiseProbe::wait() {
  // On timeout a TIMEOUT rejection is returned, so isResolvedWith then fails instead of the test
  // blocking.
  if (future_.wait_for(kWait) != std::future_status::ready) {
    ADD_FAILURE() << "the promise was not settled";
    return platform::PromiseRejection{"TIMEOUT", "not settled"};
  }
  return future_.get();
}

bool isResolvedWith(const platform::PromiseSettlement& settlement, const platform::Value& value) {
  const auto* resolved = std::get_if<platform::Value>(&settlement);
  // False for a rejection or an error as well as for a different value.
  return resolved && *resolved == value;
}

std::optional<platform::PromiseRejection> rejection(const platform::PromiseSettlement& settlement) {
  if (const auto* rejected = std::get_if<platform::PromiseRejection>(&settlement))
    return *rejected;
  return std::nullopt;
}

std::uint16_t freePort() {
  auto port = velnor::testing::freeLoopbackPort();
  // A port of 0 means none was found.
  if (port == 0)
    throw std::runtime_error("no free port");
  return port;
}

RawClient::RawClient(std::uint16_t port) : descriptor_(::socket(AF_INET, SOCK_STREAM, 0)) {
  auto address = loopback(port);
  // A failed connect is recorded but the object still exists; later reads and sends on it then
  // fail.
  if (::connect(descriptor_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    ADD_FAILURE() << "cannot connect to port " << port << ": " << std::strerror(errno);
}

RawClient::~RawClient() {
  if (descriptor_ >= 0)
    ::close(descriptor_);
}

RawClient::RawClient(RawClient&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)) {}

void RawClient::send(const std::string& bytes) const {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL makes a closed server end give an EPIPE error instead of a SIGPIPE that would
    // end the test process; the loop resends after a partial send.
    auto count = ::send(descriptor_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (count < 0) {
      if (errno == EINTR)
        continue;
      ADD_FAILURE() << "send failed: " << std::strerror(errno);
      return;
    }
    sent += static_cast<std::size_t>(count);
  }
}

void RawClient::shutdownWrite() const {
  ::shutdown(descriptor_, SHUT_WR);
}

std::string RawClient::read(std::size_t count) const {
  std::string received;
  char buffer[65536];
  // Each recv asks for at most the bytes still wanted, so the result never exceeds count; with
  // npos from readToEnd it runs until close or timeout. The bound applies to each poll, not to the
  // whole read.
  while (received.size() < count) {
    pollfd poll{descriptor_, POLLIN, 0};
    int ready = ::poll(&poll, 1, kWaitMilliseconds);
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready <= 0) {
      ADD_FAILURE() << "the server sent nothing for " << kWaitMilliseconds << " ms";
      break;
    }
    auto got = ::recv(descriptor_, buffer, std::min(sizeof buffer, count - received.size()), 0);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      break; // Closed (or reset) by the server.
    received.append(buffer, static_cast<std::size_t>(got));
  }
  return received;
}

std::string RawClient::readAvailable() const {
  std::string received;
  char buffer[65536];
  for (;;) {
    pollfd poll{descriptor_, POLLIN, 0};
    // The first poll waits the full bound; once bytes have arrived, a zero timeout collects only
    // what is already queued.
    int ready = ::poll(&poll, 1, received.empty() ? kWaitMilliseconds : 0);
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready <= 0) {
      if (received.empty())
        ADD_FAILURE() << "the server sent nothing for " << kWaitMilliseconds << " ms";
      return received;
    }
    auto got = ::recv(descriptor_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
      continue;
    if (got <= 0)
      return received; // Closed (or reset) by the server.
    received.append(buffer, static_cast<std::size_t>(got));
  }
}

std::string RawClient::readToEnd() const {
  return read(std::string::npos);
}

// poll with no timeout first; then a one-byte peek tells an orderly close (0) or a reset (a hard
// error) from waiting data, which MSG_PEEK leaves unread.
bool RawClient::isClosedByPeer() const {
  pollfd poll{descriptor_, POLLIN, 0};
  if (::poll(&poll, 1, 0) <= 0)
    return false;
  char byte;
  auto got = ::recv(descriptor_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

std::size_t RawClient::queuedBytes() const {
  int queued = 0;
  ::ioctl(descriptor_, FIONREAD, &queued);
  return static_cast<std::size_t>(queued);
}

std::string RawClient::advanceUntilClosed(std::chrono::nanoseconds step) const {
  // The server may still be arming its timer (reading what was sent) when the clock moves, so
  // move it again until the connection ends.
  std::string received;
  char buffer[4096];
  // Up to 100 steps, each waiting at most 300 ms for data. The inner loop drains everything queued
  // and ends the wait on close or a hard error.
  for (int attempt = 0; attempt < 100; ++attempt) {
    platform::DispatchClock::advance(step);
    pollfd poll{descriptor_, POLLIN, 0};
    if (::poll(&poll, 1, 300) <= 0)
      continue;
    for (;;) {
      auto got = ::recv(descriptor_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got > 0) {
        received.append(buffer, static_cast<std::size_t>(got));
        continue;
      }
      if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
        return received;
      break;
    }
  }
  ADD_FAILURE() << "the server did not close the connection";
  return received;
}

void RawClient::waitUntilServerTookAll() const {
  // Every byte is acknowledged by the server's system (none left in this socket's send queue)
  // and none is left unread in the server's socket.
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (std::chrono::steady_clock::now() < deadline) {
    int unacknowledged = 0;
    int unread = 0;
    // Looked up on every pass, since the server may not have accepted the connection yet; SIOCOUTQ
    // here counts unacknowledged sent bytes, SIOCINQ on the server's socket unread ones.
    int server = otherEnd(descriptor_);
    if (server >= 0 && ::ioctl(descriptor_, SIOCOUTQ, &unacknowledged) == 0 &&
        ::ioctl(server, SIOCINQ, &unread) == 0 && unacknowledged == 0 && unread == 0)
      return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ADD_FAILURE() << "the server did not read what the client sent";
}

bool RawClient::isServerEndOpen() const {
  return otherEnd(descriptor_) >= 0;
}

std::optional<std::string> Reply::field(const std::string& name) const {
  for (const auto& [key, value] : fields)
    if (key == name)
      return value;
  return std::nullopt;
}

std::map<std::string, std::string> Reply::fieldMap() const {
  // One entry per name.
  return {fields.begin(), fields.end()};
}

// Without a blank line the whole text becomes the body. Otherwise each field splits at its first
// ": ", and a line without one keeps the line as the name with an empty value. For example,
// "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbody" gives that status line, one field
// (Content-Length, 4) and body "body".
Reply parseReply(const std::string& raw) {
  Reply reply;
  auto end = raw.find("\r\n\r\n");
  if (end == std::string::npos) {
    reply.body = raw;
    return reply;
  }
  std::string_view header(raw.data(), end);
  reply.body = raw.substr(end + 4);
  auto lineEnd = header.find("\r\n");
  reply.statusLine = std::string(header.substr(0, lineEnd));
  while (lineEnd != std::string_view::npos) {
    header.remove_prefix(lineEnd + 2);
    lineEnd = header.find("\r\n");
    auto line = header.substr(0, lineEnd);
    auto colon = line.find(": ");
    reply.fields.emplace_back(
        std::string(line.substr(0, colon)),
        colon == std::string_view::npos ? std::string() : std::string(line.substr(colon + 2)));
  }
  return reply;
}

std::string roundTrip(std::uint16_t port, const std::string& request) {
  RawClient client(port);
  client.send(request);
  return client.readToEnd();
}

platform::Promise SettlementLog::promise(std::string tag) {
  // The callback captures this, so the log must outlive every promise it hands out; the lock is
  // there because entries() may run while promises settle.
  return platform::Promise([this, tag = std::move(tag)](platform::PromiseSettlement settlement) {
    std::string entry = tag;
    if (auto rejected = rejection(settlement))
      entry += ":" + rejected->message;
    else if (std::holds_alternative<platform::Error>(settlement))
      entry += ":error";
    else
      entry += ":resolved";
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
  });
}

std::vector<std::string> SettlementLog::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

WebServerTest::WebServerTest() : server_(std::make_shared<LocalWebServer>()) {
  // Manual time from the start, so no server timer fires unless a test advances the clock.
  platform::DispatchClock::useManualTime();
}

WebServerTest::~WebServerTest() {
  // The server is stopped before the listener hooks are reset and real time returns.
  stop();
  platform::TCPListenerTesting::reset();
  platform::DispatchClock::useRealTime();
}

platform::PromiseSettlement WebServerTest::start(std::uint16_t port) {
  PromiseProbe probe;
  server_->start(port, probe.promise());
  return probe.wait();
}

bool WebServerTest::isRunning() {
  PromiseProbe probe;
  server_->isRunning(probe.promise());
  return isResolvedWith(probe.wait(), true);
}

void WebServerTest::stop() {
  PromiseProbe probe;
  server_->stop(probe.promise());
  EXPECT_TRUE(isResolvedWith(probe.wait(), platform::Value()));
}

void WebServerTest::waitUntilHandled(const RawClient& client) {
  client.waitUntilServerTookAll();
  // The read that took the bytes queued its completion while it ran; the first sync may come
  // before that completion, the second comes after it.
  sync();
  sync();
}

void WebServerTest::advanceUntilServerCloses(const RawClient& client,
                                             std::chrono::nanoseconds step) {
  // While the server still moves bytes into the socket buffers it may move its deadline too;
  // once they are full it stops, and the next step passes its deadline.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    platform::DispatchClock::advance(step);
    sync();
    if (!client.isServerEndOpen())
      return;
  }
  ADD_FAILURE() << "the server did not close the connection";
}

std::uint16_t WebServerTest::startOnFreePort() {
  // A port found free can still be taken before the server binds it: then another is tried.
  for (int attempt = 0; attempt < 5; ++attempt) {
    auto port = freePort();
    if (isResolvedWith(start(port), platform::Dictionary{{"port", port}}))
      return port;
  }
  ADD_FAILURE() << "the server did not start on a free port";
  // 0 when all five attempts fail.
  return 0;
}

} // namespace velnor::web::testing
