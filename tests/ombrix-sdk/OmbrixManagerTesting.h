#pragma once

#include "ombrix-sdk/OmbrixDelegate.h"
#include "ombrix-sdk/OmbrixDevice.h"
#include "ombrix-sdk/OmbrixManager.h"
#include "ombrix-sdk/OmbrixNetworking.h"
#include "ombrix-sdk/OmbrixStatistics.h"
#include "ombrix-sdk/OmbrixStorage.h"
#include "platform/application/ApplicationDelegate.h"
#include "platform/application/NotificationCenter.h"
#include "platform/notifications/UserNotificationCenter.h"
#include "tests/ombrix-sdk/SdkTestSupport.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ombrix::testing {

/// What happened, in order: log lines ("INFO <message>"), delegate operations ("delegate.*"),
/// statistics calls ("stats.*") and completions ("completion ..."). Every entry stops the main
/// loop, so that `serveMainQueueUntil` looks at its condition again.
class Journal {
public:
  void add(std::string entry);
  std::vector<std::string> entries() const;
  /// Entries that start with `prefix`.
  std::vector<std::string> matching(const std::string& prefix) const;
  std::size_t count(const std::string& prefix) const;
  /// The position of the first entry that starts with `prefix`, or -1.
  long indexOf(const std::string& prefix) const;
  void clear();

  /// Every log line of every component, kept apart from the entries (never cleared).
  void addLogLine(std::string line);
  std::vector<std::string> logLines() const;

private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
  std::vector<std::string> logLines_;
};

/// Serves the main queue on the calling thread (which is the main thread meanwhile) until
/// `condition` holds; throws when it does not within the hang guard.
void serveMainQueueUntil(const std::function<bool()>& condition);

/// Writes the log lines of the manager and the notification-centre proxy (debug and up; the
/// collaborators' own lines are left out) into a journal as "<LEVEL> <message>", and puts the
/// logger back to its defaults when destroyed.
class JournalLog {
public:
  explicit JournalLog(Journal& journal);
  ~JournalLog();
  JournalLog(const JournalLog&) = delete;
  JournalLog& operator=(const JournalLog&) = delete;
};

/// A statistics object that records what the manager asks of it ("stats.received <push id>",
/// "stats.click", "stats.open", "stats.report", "stats.configure <app id> <base URL>").
class RecordingStatistics : public OmbrixStatistics {
public:
  explicit RecordingStatistics(Journal& journal) : journal_(journal) {}
  void configure(OmbrixConfig config, std::shared_ptr<OmbrixNetworking> networking) override;
  void recordNotificationReceived(const OmbrixNotificationData& pushData,
                                  const platform::Dictionary& userInfo) override;
  void recordNotificationClick(const OmbrixNotificationData& pushData,
                               const platform::Dictionary& userInfo) override;
  void recordNotificationOpen(const OmbrixNotificationData& pushData,
                              const platform::Dictionary& userInfo) override;
  void reportPendingEvents() override;
  /// The HTTPS client of the last configuration.
  std::shared_ptr<OmbrixNetworking> networking() const;

private:
  Journal& journal_;
  mutable std::mutex mutex_;
  std::shared_ptr<OmbrixNetworking> networking_;
};

/// An HTTPS client that sends nothing: it journals each call ("net.register <token>",
/// "net.update <token>") and keeps its completion until the test answers it.
class ScriptedNetworking : public OmbrixNetworking {
public:
  explicit ScriptedNetworking(Journal& journal) : journal_(journal) {}
  void configure(OmbrixConfig config) override;
  void registerDevice(const std::string& appId, const std::string& token,
                      const DeviceInfo& deviceInfo, DeviceIdCompletion completion) override;
  void updateDevice(const std::string& appId, const std::string& token,
                    const DeviceInfo& deviceInfo, VoidCompletion completion) override;
  /// The application id of the last configuration.
  std::optional<std::string> configuredAppId() const;
  /// Answers the oldest unanswered registration, on the calling thread.
  void answerRegistration(OmbrixResult<std::int64_t> result);
  void answerUpdate(OmbrixResult<OmbrixVoid> result);

private:
  /// Removes and returns the oldest held completion; throws when none is held.
  template <class Completion>
  Completion takeOldest(std::vector<Completion>& held, const std::string& what);

  Journal& journal_;
  mutable std::mutex mutex_;
  std::optional<std::string> appId_;
  std::vector<DeviceIdCompletion> registrations_;
  std::vector<VoidCompletion> updates_;
};

/// A delegate with the three required operations only.
class RequiredDelegate : public OmbrixDelegate {
public:
  explicit RequiredDelegate(Journal& journal) : journal_(journal) {}
  void didRegisterWithToken(OmbrixManager& manager, const std::string& token) override;
  void didReceiveNotification(OmbrixManager& manager,
                              const platform::Dictionary& userInfo) override;
  void didFailWithError(OmbrixManager& manager, const platform::Error& error) override;

protected:
  Journal& journal_;
};

/// A delegate with every operation ("delegate.*" entries).
class FullDelegate : public RequiredDelegate,
                     public OmbrixDelegate::DidUpdateDeviceInfo,
                     public OmbrixDelegate::DidClickNotification,
                     public OmbrixDelegate::DidOpenNotification,
                     public OmbrixDelegate::GatewayDidOpen,
                     public OmbrixDelegate::GatewayDidClose,
                     public OmbrixDelegate::GatewayDidFail {
public:
  using RequiredDelegate::RequiredDelegate;
  void didUpdateDeviceInfo(OmbrixManager& manager) override;
  void didClickNotification(OmbrixManager& manager, const platform::Dictionary& userInfo) override;
  void didOpenNotification(OmbrixManager& manager, const platform::Dictionary& userInfo) override;
  void gatewayDidOpen(OmbrixManager& manager) override;
  void gatewayDidClose(OmbrixManager& manager, std::int64_t code,
                       const std::optional<std::string>& reason) override;
  void gatewayDidFailWithError(OmbrixManager& manager, const platform::Error& error) override;
};

/// A device description that does not depend on the bundle.
class FixedDevice : public OmbrixDevice {
public:
  DeviceInfo getCurrentDeviceInfo() override;
};

/// A manager around test collaborators: its own notification centre and lifecycle notices, a
/// recording statistics object, a fixed device, and gateway connections to `setGatewayBaseURL`'s
/// URL (the fake gateway; by default none) instead of the push service's host. The protected
/// operations are public.
class TestManager : public OmbrixManager {
public:
  /// With `scripted`, the manager's HTTPS client is a `ScriptedNetworking`; otherwise the real
  /// one.
  TestManager(Journal& journal, platform::UserNotificationCenter& center,
              platform::NotificationCenter& lifecycle, bool scripted);
  /// A started manager (lifecycle observers registered).
  static std::shared_ptr<TestManager> make(Journal& journal,
                                           platform::UserNotificationCenter& center,
                                           platform::NotificationCenter& lifecycle, bool scripted);
  /// The scripted HTTPS client (the manager must have been made with one).
  std::shared_ptr<ScriptedNetworking> scripted();

  using OmbrixManager::applicationDidBecomeActive;
  using OmbrixManager::applicationWillResignActive;
  using OmbrixManager::applicationWillTerminate;
  using OmbrixManager::checkAndUpdateDeviceInfoIfNeeded;
  using OmbrixManager::connectToGateway;
  using OmbrixManager::registerDeviceToServer;
  using OmbrixManager::requestPushToken;
  using OmbrixManager::tokenRequestRequiresServer;

  std::shared_ptr<RecordingStatistics> recordingStatistics() const { return statistics_; }
  void setGatewayBaseURL(std::string url);
  /// Gateway connections made so far.
  std::size_t connectionsMade() const;
  /// The URL given to the last connection made (the configuration's base URL).
  std::string lastConnectionBaseURL() const;
  /// Every connection made so far that still exists.
  std::vector<std::shared_ptr<OmbrixWebSocketConnection>> liveConnections() const;

protected:
  std::shared_ptr<OmbrixNetworking> makeNetworking() override;
  std::shared_ptr<OmbrixDevice> makeDeviceManager() override;
  std::shared_ptr<OmbrixStatistics> makeStatistics() override;
  std::shared_ptr<OmbrixWebSocketConnection>
  makeWebSocketConnection(const std::string& baseUrl, const std::string& appId,
                          const std::string& appKey, const std::string& token) override;
  platform::UserNotificationCenter& notificationCenter() override { return center_; }
  platform::NotificationCenter& lifecycleNotificationCenter() override { return lifecycle_; }

private:
  platform::UserNotificationCenter& center_;
  platform::NotificationCenter& lifecycle_;
  const std::shared_ptr<RecordingStatistics> statistics_;
  const std::shared_ptr<ScriptedNetworking> scripted_;
  mutable std::mutex mutex_;
  /// By default no gateway: a base that does not parse leaves each connection active but idle,
  /// with nothing sent and nothing reported.
  std::string gatewayBaseURL_ = "%zz";
  std::size_t connectionsMade_ = 0;
  std::string lastConnectionBaseURL_;
  std::vector<std::weak_ptr<OmbrixWebSocketConnection>> connections_;
};

/// What the application-delegate subscriber does with the outcome of a remote-notification
/// registration: hands it to the manager.
class RegistrationForwarder : public platform::ApplicationDelegate {
public:
  explicit RegistrationForwarder(std::weak_ptr<OmbrixManager> manager)
      : manager_(std::move(manager)) {}
  void didRegisterForRemoteNotifications(platform::Application&,
                                         const platform::Data& deviceToken) override;
  void didFailToRegisterForRemoteNotifications(platform::Application&,
                                               const platform::Error& error) override;

private:
  std::weak_ptr<OmbrixManager> manager_;
};

/// A token completion that writes "completion token=<token>" or "completion error=<code>"
/// into `journal`.
OmbrixManager::TokenCompletion journalCompletion(Journal& journal,
                                                 const std::string& name = "completion");

/// A device of its own for one test: data root, defaults store, logger, notification centre,
/// lifecycle notices and a started `TestManager` whose remote-notification registrations reach
/// it; puts the process-wide platform objects back afterwards.
class ManagerEnvironment {
public:
  /// With `scripted`, nothing is sent: the HTTPS client is a `ScriptedNetworking`.
  explicit ManagerEnvironment(bool scripted = true);
  ~ManagerEnvironment();
  ManagerEnvironment(const ManagerEnvironment&) = delete;
  ManagerEnvironment& operator=(const ManagerEnvironment&) = delete;

  Journal journal;
  TemporaryDevice device;
  JournalLog log{journal};
  platform::UserNotificationCenter center;
  platform::NotificationCenter lifecycle;
  std::shared_ptr<TestManager> manager;
  std::shared_ptr<FullDelegate> delegate;

private:
  std::unique_ptr<RegistrationForwarder> forwarder_;
};

/// The token bytes 0x00 0x01 ... 0x1f as the platform reports them.
platform::Data sampleToken();
/// Its text, "000102...1f".
std::string sampleTokenText();

} // namespace ombrix::testing
