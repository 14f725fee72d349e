/*
 * Test doubles and a harness for driving the manager in tests. A locked journal records each
 * observable event and stops the main loop, so `serveMainQueueUntil` checks its condition again
 * after every entry. A logger hook, a recording statistics object, a scripted HTTPS client that
 * holds completions until the test answers them, delegates and a fixed device all write to that
 * journal. `TestManager` supplies these through its factory overrides. `ManagerEnvironment` builds
 * everything for one test, clears the journal after setup, and on destruction releases the manager
 * and drains the queues before resetting the process-wide platform objects.
 */
#include "tests/ombrix-sdk/OmbrixManagerTesting.h"

#include "ombrix-sdk/OmbrixNotificationProxy.h"
#include "platform/application/Application.h"
#include "platform/application/Device.h"
#include "platform/application/PushTokenService.h"
#include "platform/dispatch/DispatchClock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "tests/platform/dispatch/TestSupport.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <stdexcept>
#include <thread>

namespace ombrix::testing {

// Journal.

void Journal::add(std::string entry) {
  {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  // Called after the lock is released. Each entry makes `MainLoop::run` return in
  // `serveMainQueueUntil`, which then re-evaluates its condition.
  platform::MainLoop::stop();
}

std::vector<std::string> Journal::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

// Filters a snapshot from `entries()`, so the lock is not held while matching. Entries added
// meanwhile are not seen.
std::vector<std::string> Journal::matching(const std::string& prefix) const {
  std::vector<std::string> found;
  for (const auto& entry : entries())
    if (entry.starts_with(prefix))
      found.push_back(entry);
  return found;
}

std::size_t Journal::count(const std::string& prefix) const {
  return matching(prefix).size();
}

// Indexes the same kind of snapshot. For example, with entries ["a", "b x", "b y"] and prefix "b"
// the result is 1. With no match the result is -1.
long Journal::indexOf(const std::string& prefix) const {
  const auto all = entries();
  for (std::size_t index = 0; index < all.size(); ++index)
    if (all[index].starts_with(prefix))
      return static_cast<long>(index);
  return -1;
}

// Only the entries are cleared; log lines survive, including those written during environment
// setup.
void Journal::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

void Journal::addLogLine(std::string line) {
  std::lock_guard lock(mutex_);
  logLines_.push_back(std::move(line));
}

std::vector<std::string> Journal::logLines() const {
  std::lock_guard lock(mutex_);
  return logLines_;
}

// A watchdog thread waits up to `hangGuard` for `done`. If the time runs out, it sets `timedOut`
// and stops the main loop so `run()` returns. If `condition` already holds, the loop never runs.
void serveMainQueueUntil(const std::function<bool()>& condition) {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::atomic<bool> timedOut{false};
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    // With a predicate, `wait_for` returns false only when the guard elapsed while `done` was
    // still false.
    if (!finished.wait_for(lock, platform::testing::hangGuard, [&] { return done; })) {
      timedOut = true;
      platform::MainLoop::stop();
    }
  });
  // Sets `done` under the same mutex the predicate reads, wakes the watchdog and joins it. A
  // second call would join an already joined thread.
  const auto stopWatchdog = [&] {
    {
      std::lock_guard lock(mutex);
      done = true;
    }
    finished.notify_all();
    watchdog.join();
  };
  try {
    while (!condition()) {
      // `timedOut` is only seen after `run()` returns, which the watchdog's own stop guarantees.
      if (timedOut) {
        stopWatchdog();
        throw std::runtime_error("the awaited event never came");
      }
      // Runs until something is journalled (or the watchdog gives up); then look again.
      platform::MainLoop::run();
    }
  } catch (...) {
    // The watchdog may already be joined here, because the timeout path calls `stopWatchdog`
    // before throwing. `joinable` prevents a second join. The same path also catches exceptions
    // from `condition` itself.
    if (watchdog.joinable())
      stopWatchdog();
    throw;
  }
  stopWatchdog();
}

// Log.

JournalLog::JournalLog(Journal& journal) {
  // Starts from defaults so that settings left by an earlier test do not carry over.
  resetLoggerToDefaults();
  OmbrixLogger::setIsConsoleEnabled(false);
  OmbrixLogger::setLogLevel(OmbrixLogger::LogLevel::debug);
  // Captures the journal by reference, so the journal must outlive this callback. The destructor
  // resets the logger. In `ManagerEnvironment`, `journal` is declared before `log` and so is
  // destroyed after it.
  OmbrixLogger::setLogCallback([&journal](OmbrixLogger::LogLevel level, const std::string& message,
                                          const std::string& location) {
    // Every message goes to the log lines. Only messages whose location begins with the manager's
    // or the proxy's source file become entries, as "<level name> <message>".
    journal.addLogLine(message);
    if (location.starts_with("OmbrixManager.cpp:") ||
        location.starts_with("OmbrixNotificationProxy.cpp:"))
      journal.add(std::string(OmbrixLogger::name(level)) + " " + message);
  });
}

JournalLog::~JournalLog() {
  resetLoggerToDefaults();
}

// Statistics.

void RecordingStatistics::configure(OmbrixConfig config,
                                    std::shared_ptr<OmbrixNetworking> networking) {
  {
    std::lock_guard lock(mutex_);
    networking_ = std::move(networking);
  }
  // Journalled after the lock is released.
  journal_.add("stats.configure " + config.appId() + " " + config.baseURL());
}

void RecordingStatistics::recordNotificationReceived(const OmbrixNotificationData& pushData,
                                                     const platform::Dictionary& /*userInfo*/) {
  // A notification without a push id is recorded as "stats.received -".
  journal_.add("stats.received " + pushData.pushId().value_or("-"));
}

void RecordingStatistics::recordNotificationClick(const OmbrixNotificationData& pushData,
                                                  const platform::Dictionary& /*userInfo*/) {
  journal_.add("stats.click " + pushData.pushId().value_or("-"));
}

void RecordingStatistics::recordNotificationOpen(const OmbrixNotificationData& pushData,
                                                 const platform::Dictionary& /*userInfo*/) {
  journal_.add("stats.open " + pushData.pushId().value_or("-"));
}

void RecordingStatistics::reportPendingEvents() {
  journal_.add("stats.report");
}

std::shared_ptr<OmbrixNetworking> RecordingStatistics::networking() const {
  std::lock_guard lock(mutex_);
  return networking_;
}

// HTTPS client.

void ScriptedNetworking::configure(OmbrixConfig config) {
  std::lock_guard lock(mutex_);
  appId_ = config.appId();
}

void ScriptedNetworking::registerDevice(const std::string& /*appId*/, const std::string& token,
                                        const DeviceInfo& /*deviceInfo*/,
                                        DeviceIdCompletion completion) {
  {
    std::lock_guard lock(mutex_);
    // The completion is held, not called, until `answerRegistration` hands it a result. The
    // journal entry comes after the lock is released.
    registrations_.push_back(std::move(completion));
  }
  journal_.add("net.register " + token);
}

void ScriptedNetworking::updateDevice(const std::string& /*appId*/, const std::string& token,
                                      const DeviceInfo& /*deviceInfo*/, VoidCompletion completion) {
  {
    std::lock_guard lock(mutex_);
    updates_.push_back(std::move(completion));
  }
  journal_.add("net.update " + token);
}

std::optional<std::string> ScriptedNetworking::configuredAppId() const {
  std::lock_guard lock(mutex_);
  return appId_;
}

template <class Completion>
Completion ScriptedNetworking::takeOldest(std::vector<Completion>& held, const std::string& what) {
  std::lock_guard lock(mutex_);
  if (held.empty())
    throw std::logic_error("no " + what + " to answer");
  auto oldest = std::move(held.front());
  held.erase(held.begin());
  return oldest;
}

void ScriptedNetworking::answerRegistration(OmbrixResult<std::int64_t> result) {
  // `takeOldest` returns with `mutex_` released before the completion runs. A completion that
  // starts a new registration can therefore lock it again without deadlock.
  takeOldest(registrations_, "registration")(result);
}

void ScriptedNetworking::answerUpdate(OmbrixResult<OmbrixVoid> result) {
  takeOldest(updates_, "update")(result);
}

// Delegates.

namespace {
// Yields "-" when "push_id" is missing or is not text.
std::string pushIdOf(const platform::Dictionary& userInfo) {
  const auto* value = userInfo.find(std::string_view("push_id"));
  const auto* text = value ? value->asText() : nullptr;
  return text ? *text : "-";
}
// Lets entries show whether a callback arrived on the main thread.
std::string thread() {
  return platform::isMainThread() ? "main" : "other";
}
} // namespace

void RequiredDelegate::didRegisterWithToken(OmbrixManager& /*manager*/, const std::string& token) {
  journal_.add("delegate.register " + token + " " + thread());
}

void RequiredDelegate::didReceiveNotification(OmbrixManager& /*manager*/,
                                              const platform::Dictionary& userInfo) {
  journal_.add("delegate.receive " + pushIdOf(userInfo));
}

void RequiredDelegate::didFailWithError(OmbrixManager& /*manager*/, const platform::Error& error) {
  journal_.add("delegate.fail " + std::to_string(error.code) + " " + thread());
}

void FullDelegate::didUpdateDeviceInfo(OmbrixManager& /*manager*/) {
  journal_.add("delegate.update");
}

void FullDelegate::didClickNotification(OmbrixManager& /*manager*/,
                                        const platform::Dictionary& userInfo) {
  journal_.add("delegate.click " + pushIdOf(userInfo));
}

void FullDelegate::didOpenNotification(OmbrixManager& /*manager*/,
                                       const platform::Dictionary& userInfo) {
  journal_.add("delegate.open " + pushIdOf(userInfo));
}

void FullDelegate::gatewayDidOpen(OmbrixManager& /*manager*/) {
  journal_.add("delegate.gatewayOpen");
}

void FullDelegate::gatewayDidClose(OmbrixManager& /*manager*/, std::int64_t code,
                                   const std::optional<std::string>& reason) {
  journal_.add("delegate.gatewayClose " + std::to_string(code) + " " +
               (reason ? "'" + *reason + "'" : "absent"));
}

void FullDelegate::gatewayDidFailWithError(OmbrixManager& /*manager*/,
                                           const platform::Error& error) {
  journal_.add("delegate.gatewayFail " + error.domain);
}

DeviceInfo FixedDevice::getCurrentDeviceInfo() {
  // Constant values, so device-info comparisons do not depend on the test host.
  return {"ios",       "apns", "development", "com.example.ombrix-test",       "Apple",
          "iPhone 15", "17.2", "1.0 (1)",     "Test/1.0 (iOS 17.2; iPhone 15)"};
}

// Manager.

TestManager::TestManager(Journal& journal, platform::UserNotificationCenter& center,
                         platform::NotificationCenter& lifecycle, bool scripted)
    : center_(center), lifecycle_(lifecycle),
      statistics_(std::make_shared<RecordingStatistics>(journal)),
      scripted_(scripted ? std::make_shared<ScriptedNetworking>(journal) : nullptr) {}

std::shared_ptr<TestManager> TestManager::make(Journal& journal,
                                               platform::UserNotificationCenter& center,
                                               platform::NotificationCenter& lifecycle,
                                               bool scripted) {
  // Construction alone does not start the manager; `start()` registers the lifecycle observers.
  auto manager = std::make_shared<TestManager>(journal, center, lifecycle, scripted);
  manager->start();
  return manager;
}

std::shared_ptr<ScriptedNetworking> TestManager::scripted() {
  // Calling this on a manager built without `scripted` is a test error.
  if (!scripted_)
    throw std::logic_error("the manager sends its requests");
  return scripted_;
}

// Expired weak pointers are skipped but stay in `connections_`.
std::vector<std::shared_ptr<OmbrixWebSocketConnection>> TestManager::liveConnections() const {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<OmbrixWebSocketConnection>> live;
  for (const auto& weak : connections_)
    if (auto connection = weak.lock())
      live.push_back(std::move(connection));
  return live;
}

// Without a scripted client, the manager's own HTTPS client is used.
std::shared_ptr<OmbrixNetworking> TestManager::makeNetworking() {
  if (scripted_)
    return scripted_;
  return OmbrixManager::makeNetworking();
}

void TestManager::setGatewayBaseURL(std::string url) {
  std::lock_guard lock(mutex_);
  gatewayBaseURL_ = std::move(url);
}

std::size_t TestManager::connectionsMade() const {
  std::lock_guard lock(mutex_);
  return connectionsMade_;
}

std::string TestManager::lastConnectionBaseURL() const {
  std::lock_guard lock(mutex_);
  return lastConnectionBaseURL_;
}

std::shared_ptr<OmbrixDevice> TestManager::makeDeviceManager() {
  return std::make_shared<FixedDevice>();
}

std::shared_ptr<OmbrixStatistics> TestManager::makeStatistics() {
  return statistics_;
}

std::shared_ptr<OmbrixWebSocketConnection>
TestManager::makeWebSocketConnection(const std::string& baseUrl, const std::string& appId,
                                     const std::string& appKey, const std::string& token) {
  // Counts the connection and records the base URL the manager asked for, but connects to
  // `gatewayBaseURL_` instead. The default "%zz" does not parse. The lock is not held during the
  // base-class call.
  std::string gateway;
  {
    std::lock_guard lock(mutex_);
    ++connectionsMade_;
    lastConnectionBaseURL_ = baseUrl;
    gateway = gatewayBaseURL_;
  }
  auto connection = OmbrixManager::makeWebSocketConnection(gateway, appId, appKey, token);
  std::lock_guard lock(mutex_);
  connections_.push_back(connection);
  return connection;
}

void RegistrationForwarder::didRegisterForRemoteNotifications(platform::Application& /*app*/,
                                                              const platform::Data& deviceToken) {
  // Once the manager is destroyed, the weak pointer fails to lock and the outcome is dropped.
  if (auto manager = manager_.lock())
    manager->didRegisterForRemoteNotifications(deviceToken);
}

void RegistrationForwarder::didFailToRegisterForRemoteNotifications(platform::Application& /*app*/,
                                                                    const platform::Error& error) {
  if (auto manager = manager_.lock())
    manager->didFailToRegisterForRemoteNotifications(error);
}

// `name` is copied and the journal is referenced, so the journal must outlive every call. A call
// with both or neither of token and error is journalled as "<name> malformed".
OmbrixManager::TokenCompletion journalCompletion(Journal& journal, const std::string& name) {
  return [&journal, name](const std::optional<std::string>& token,
                          const std::optional<platform::Error>& error) {
    const std::string where = platform::isMainThread() ? "main" : "other";
    if (token && !error)
      journal.add(name + " token=" + *token + " " + where);
    else if (error && !token)
      journal.add(name + " error=" + std::to_string(error->code) + " " + where);
    else
      journal.add(name + " malformed");
  };
}

// Environment.

ManagerEnvironment::ManagerEnvironment(bool scripted)
    : manager(TestManager::make(journal, center, lifecycle, scripted)),
      delegate(std::make_shared<FullDelegate>(journal)),
      forwarder_(std::make_unique<RegistrationForwarder>(manager)) {
  // By now the member initialisers have built `journal`, `log`, `center` and `lifecycle` before
  // `manager`, which takes them in the initialiser list.
  platform::Device::current().resetForTesting();
  platform::Application::shared().resetForTesting();
  platform::Application::shared().setDelegate(forwarder_.get());
  // The push token service reports `sampleToken()`, so tests can expect `sampleTokenText()` in
  // "net.register" and "delegate.register" entries.
  platform::PushTokenService::shared().setToken(sampleToken());
  manager->setDelegate(delegate);
  // The persistence object records the client version (and logs it) when it is made.
  (void)manager->storage();
  // Clearing last drops the setup entries, such as the version line logged by storage. The log
  // lines are kept.
  journal.clear();
}

ManagerEnvironment::~ManagerEnvironment() {
  // Tears down in reverse: detach the proxy and the application delegate, close the gateway, then
  // release the manager.
  OmbrixNotificationProxy::uninstall(center);
  platform::Application::shared().setDelegate(nullptr);
  manager->disconnectWebSocket();
  // Work still queued for this test finds its manager gone.
  manager.reset();
  // The empty synchronous block returns only after the work already queued on the callback queue
  // has finished. The main loop is then drained, so leftover callbacks run now rather than in the
  // next test.
  center.callbackQueue().sync([] {});
  platform::MainLoop::drain();
  platform::PushTokenService::shared().useDeviceToken();
  platform::Application::shared().resetForTesting();
  platform::Device::current().resetForTesting();
  // The clock goes back to real time in case the test replaced it.
  platform::DispatchClock::useRealTime();
}

platform::Data sampleToken() {
  platform::Data token;
  // The 32 bytes 0x00 through 0x1f, in order.
  for (std::uint8_t byte = 0; byte < 32; ++byte)
    token.bytes.push_back(byte);
  return token;
}

std::string sampleTokenText() {
  // Lowercase hexadecimal of `sampleToken()`, two digits per byte.
  return "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
}

} // namespace ombrix::testing
