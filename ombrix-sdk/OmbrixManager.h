#pragma once

#include "ombrix-sdk/OmbrixConfig.h"
#include "ombrix-sdk/OmbrixDelegate.h"
#include "ombrix-sdk/OmbrixDevice.h"
#include "ombrix-sdk/OmbrixError.h"
#include "ombrix-sdk/OmbrixNotificationData.h"
#include "ombrix-sdk/OmbrixNotificationManagementMode.h"
#include "ombrix-sdk/OmbrixWebSocketConnection.h"
#include "platform/application/NotificationCenter.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/notifications/NotificationSettings.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class Application;
class UserNotificationCenter;
} // namespace platform

namespace ombrix {

class OmbrixNetworking;
class OmbrixStatistics;
class OmbrixStorage;

/// The push client's facade: one process-wide instance (`shared()`) through which the JavaScript
/// bridge, the application-delegate subscriber and the notification-centre proxy reach the rest
/// of the client. It owns the configuration, the persistence object, the HTTPS client, the device
/// description, the gateway connection and its link to the statistics object; it runs the
/// single-flight push-token request and the device's registration with the push service.
///
/// Threads and locks. The manager is called from the JavaScript thread, the module queue and the
/// main thread at once. Three locks keep it consistent; none of them is ever held while a
/// completion, a delegate operation, a report, an HTTPS request or a gateway call runs, and the
/// first two never around a log call either:
/// - `tokenRequestLock_` guards the running request's completion and whether its token goes to
///   the push service; it is held only for those reads and writes.
/// - `stateMutex_` guards every other mutable field (configuration, token-acquisition flag,
///   delegate, gateway connection, pending token, observers); it is held only to read or write
///   them, never together with the token lock.
/// - `configurationMutex_` makes each configuration change whole: it is held around the change of
///   the fields and their hand-over to the persistence object, the HTTPS client and the statistics
///   object (setters that take only their own short locks, may write their own log lines and
///   never call back into the manager), so that all of them end up holding the same configuration
///   when several threads configure at once. It is taken before `stateMutex_`, never after it,
///   and released before tracking is switched on, the device check runs, a gateway connection is
///   dropped and the configuration is logged.
/// A gateway connection is swapped under `stateMutex_` and connected or disconnected after the
/// lock is released; a connection that another thread replaced meanwhile is disconnected again,
/// so a dropped connection never stays connected.
///
/// Seams: every operation is virtual, and the collaborators come from virtual factory methods
/// (`makeStorage()` ...), so tests build their own manager around fakes (the constructor is
/// protected; `start()` registers the lifecycle observers once the manager is owned).
class OmbrixManager : public OmbrixWebSocketConnection::Listener,
                      public std::enable_shared_from_this<OmbrixManager> {
public:
  /// The push client's version text, recorded by the persistence object and sent in the HTTPS
  /// client's User-Agent.
  static constexpr std::string_view sdkVersion = "1.4.0";
  /// Hours between automatic device-information updates at configuration.
  static constexpr double deviceUpdateIntervalHours = 24.0;

  /// Receives (token, absent) or (absent, error): exactly one of the two is present.
  using TokenCompletion = std::function<void(const std::optional<std::string>& token,
                                             const std::optional<platform::Error>& error)>;
  /// Receives (device id text, absent) or (absent, error).
  using DeviceIdCompletion = TokenCompletion;
  using PermissionCompletion = std::function<void(platform::AuthorizationStatus status)>;
  /// Receives the error of a refused badge change, or absent.
  using BadgeCompletion = std::function<void(const std::optional<platform::Error>& error)>;

  /// The process-wide instance, created (thread-safely) on first use and never released.
  static OmbrixManager& shared();

  ~OmbrixManager() override;
  OmbrixManager(const OmbrixManager&) = delete;
  OmbrixManager& operator=(const OmbrixManager&) = delete;

  // Fields readable by clients.

  /// The configuration, or nullptr while unconfigured or in token-acquisition mode.
  [[nodiscard]] std::shared_ptr<const OmbrixConfig> config() const;
  [[nodiscard]] bool tokenAcquisitionOnly() const;
  [[nodiscard]] OmbrixNotificationManagementMode notificationManagementMode() const;
  /// The delegate, or nullptr when none is set or it has gone away. Held weakly.
  [[nodiscard]] std::shared_ptr<OmbrixDelegate> delegate() const;
  void setDelegate(std::weak_ptr<OmbrixDelegate> delegate);
  [[nodiscard]] std::shared_ptr<OmbrixNetworking> networking();
  [[nodiscard]] std::shared_ptr<OmbrixStorage> storage();
  [[nodiscard]] std::shared_ptr<OmbrixDevice> deviceManager();
  [[nodiscard]] std::shared_ptr<OmbrixStatistics> statisticsManager();
  /// The current gateway connection, or nullptr.
  [[nodiscard]] std::shared_ptr<OmbrixWebSocketConnection> wsConnection() const;
  /// A token whose registration failed for a network reason, retried at the next activation.
  [[nodiscard]] std::optional<std::string> pendingDeviceToken() const;

  // Operations, in their fixed order.

  virtual void setNotificationManagementMode(OmbrixNotificationManagementMode mode);
  /// Configures the client; a blank base URL means the push service's default one.
  virtual void configure(const std::string& appId, const std::string& appKey,
                         const std::string& baseURL);
  /// Token-acquisition mode: tokens are obtained but never registered with the push service.
  virtual void configureForTokenAcquisition();
  virtual void configure(const std::string& appId, const std::string& appKey);
  virtual void registerForPushNotifications(TokenCompletion completion);
  virtual void acquirePushToken(TokenCompletion completion);

protected:
  virtual void requestPushToken(bool registerWithServer, TokenCompletion completion);

public:
  /// The platform's push token (reached through the application-delegate subscriber).
  virtual void didRegisterForRemoteNotifications(const platform::Data& deviceToken);
  virtual void didFailToRegisterForRemoteNotifications(const platform::Error& error);
  /// Admits a token request unless one runs; a refused caller's completion has received 7001
  /// on the calling thread when this returns false.
  virtual bool beginTokenRequest(bool registerWithServer, TokenCompletion completion);

protected:
  virtual bool tokenRequestRequiresServer();

public:
  /// Ends the running token request and hands back its completion (absent when none ran); the
  /// caller calls it, with no lock held.
  virtual std::optional<TokenCompletion> finishTokenRequest();
  /// Registers a token obtained elsewhere (another push vendor's) with the push service.
  virtual void registerDevice(const std::string& token, const std::optional<std::string>& vendor,
                              DeviceIdCompletion completion);

protected:
  virtual void registerDeviceToServer(const std::string& token);

public:
  virtual void updateDeviceInfo();

protected:
  virtual void checkAndUpdateDeviceInfoIfNeeded();

public:
  /// A notification was received (foreground, tapped, or delivered to the application).
  virtual bool handleNotification(const platform::Dictionary& userInfo);

protected:
  virtual void recordNotificationReceived(const OmbrixNotificationData& data);

public:
  virtual bool handleNotificationClick(const platform::Dictionary& userInfo);
  virtual bool handleNotificationOpen(const platform::Dictionary& userInfo);
  virtual void reportStatistics();
  virtual DeviceInfo getDeviceInfo();
  virtual std::optional<std::string> getDeviceToken();
  virtual std::optional<std::string> getDeviceId();
  /// The completion receives the authorisation status on the main queue.
  virtual void checkPushPermissionStatus(PermissionCompletion completion);
  /// Sets the application badge (negative numbers give 0) on the main queue; see the source for
  /// the thread of the completion.
  virtual void setBadgeNumber(std::int64_t number, BadgeCompletion completion = {});
  virtual void clearBadge(BadgeCompletion completion = {});
  /// On the main thread the system's badge (which then also becomes the stored count); elsewhere
  /// the stored count.
  virtual std::int64_t getCurrentBadgeNumber();
  virtual void incrementBadgeNumber(std::int64_t by, BadgeCompletion completion = {});
  virtual void decrementBadgeNumber(std::int64_t by, BadgeCompletion completion = {});

protected:
  virtual void setupApplicationLifecycleNotifications();
  virtual void connectToGateway(const std::string& token);

public:
  virtual void connectWebSocket();
  virtual void disconnectWebSocket();

protected:
  virtual void applicationDidBecomeActive();
  virtual void applicationWillResignActive();
  virtual void applicationWillTerminate();

public:
  // The gateway connection's reports, on the main queue.
  void wsDidOpen() override;
  void wsDidClose(int code, const std::optional<std::string>& reason) override;
  void wsDidFail(const platform::Error& error) override;

  /// Installs the notification-centre proxy (active mode only).
  virtual void enableAutomaticNotificationTracking();
  /// Removes the proxy and gives the slot back to the delegate it wrapped.
  virtual void disableAutomaticNotificationTracking();

protected:
  /// Sets the fields to their initial values; registers nothing yet (see `start()`).
  OmbrixManager();
  /// Registers the lifecycle observers; runs once, after the manager is owned by a shared_ptr.
  void start();

  // Collaborators; tests replace them.
  virtual std::shared_ptr<OmbrixStorage> makeStorage();
  virtual std::shared_ptr<OmbrixNetworking> makeNetworking();
  virtual std::shared_ptr<OmbrixDevice> makeDeviceManager();
  virtual std::shared_ptr<OmbrixStatistics> makeStatistics();
  virtual std::shared_ptr<OmbrixWebSocketConnection>
  makeWebSocketConnection(const std::string& baseUrl, const std::string& appId,
                          const std::string& appKey, const std::string& token);
  virtual platform::UserNotificationCenter& notificationCenter();
  virtual platform::Application& application();
  virtual platform::NotificationCenter& lifecycleNotificationCenter();
  /// Whether the device's system offers the notification centre's badge count (17.0 and later).
  virtual bool systemOffersBadgeCount();

private:
  struct ConfigurationSnapshot {
    std::shared_ptr<const OmbrixConfig> config;
    bool tokenAcquisitionOnly = false;
  };
  ConfigurationSnapshot configurationSnapshot() const;

  void handleAuthorizationAnswer(bool granted, const std::optional<platform::Error>& error);
  void handleServerRegistration(const std::string& token, std::optional<std::int64_t> deviceId,
                                std::optional<OmbrixError> error);
  void handleExternalRegistration(const std::string& token, const std::string& vendor,
                                  std::optional<std::int64_t> deviceId,
                                  std::optional<OmbrixError> error,
                                  const DeviceIdCompletion& completion);
  void handleDeviceUpdate(std::optional<OmbrixError> error);
  /// Swaps `replacement` in as the gateway connection and disconnects the one it replaces.
  void replaceConnection(std::shared_ptr<OmbrixWebSocketConnection> replacement);
  [[nodiscard]] bool isCurrentConnection(const std::shared_ptr<OmbrixWebSocketConnection>& c) const;
  void observeLifecycle(const char* name, void (OmbrixManager::*handler)());
  void removeLifecycleObservers();

  // Guarded by `tokenRequestLock_`.
  std::mutex tokenRequestLock_;
  std::optional<TokenCompletion> registrationCompletion_;
  bool currentRegistrationRequiresServer_ = true;

  // Guarded by `stateMutex_` (the flag and the mode are written under it and read without it).
  mutable std::mutex stateMutex_;
  std::shared_ptr<const OmbrixConfig> config_;
  std::atomic<bool> tokenAcquisitionOnly_{false};
  std::atomic<OmbrixNotificationManagementMode> notificationManagementMode_{
      OmbrixNotificationManagementMode::active};
  std::weak_ptr<OmbrixDelegate> delegate_;
  std::shared_ptr<OmbrixWebSocketConnection> wsConnection_;
  std::optional<std::string> pendingDeviceToken_;
  std::vector<platform::NotificationCenter::Token> lifecycleObservers_;
  platform::NotificationCenter* lifecycleCenter_ = nullptr;
  std::atomic<bool> observingLifecycle_{false};

  std::mutex configurationMutex_;

  // Created on first use.
  std::once_flag networkingOnce_;
  std::shared_ptr<OmbrixNetworking> networking_;
  std::once_flag storageOnce_;
  std::shared_ptr<OmbrixStorage> storage_;
  std::once_flag deviceManagerOnce_;
  std::shared_ptr<OmbrixDevice> deviceManager_;
  std::once_flag statisticsOnce_;
  std::shared_ptr<OmbrixStatistics> statisticsManager_;
  std::once_flag startOnce_;
};

/// The platform's push token as text: two lower-case hexadecimal digits per byte, in order.
std::string deviceTokenText(const platform::Data& deviceToken);

} // namespace ombrix
