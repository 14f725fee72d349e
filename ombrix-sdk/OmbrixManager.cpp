/*
 * Coordinates the push client: configuration, token requests, registration with the push service,
 * device-info refresh, notification statistics, the badge, the gateway connection and lifecycle
 * reactions. Configuration, delegate, connection and pending token live under stateMutex_.
 * configurationMutex_ keeps collaborators configured in the same order as config_ changes, and
 * tokenRequestLock_ allows one token request at a time. A request runs authorization on the main
 * queue, then system registration, then optionally server registration, and only then calls its
 * completion. Asynchronous callbacks capture a weak pointer and do nothing once the manager is
 * gone. Token-acquisition-only mode skips server registration, statistics and the gateway.
 */
#include "ombrix-sdk/OmbrixManager.h"

#include "ombrix-sdk/OmbrixError.h"
#include "ombrix-sdk/OmbrixLogger.h"
#include "ombrix-sdk/OmbrixNetworking.h"
#include "ombrix-sdk/OmbrixNotificationProxy.h"
#include "ombrix-sdk/OmbrixStatistics.h"
#include "ombrix-sdk/OmbrixStorage.h"
#include "platform/application/Application.h"
#include "platform/application/Device.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/TextTrimming.h"
#include "platform/notifications/NotificationOptions.h"
#include "platform/notifications/UserNotificationCenter.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

namespace ombrix {
namespace {

using platform::DispatchQueue;

platform::Error errorOf(OmbrixError::Code code) {
  return OmbrixError(code).platformError();
}

/// Calls a token request's completion, if there is one.
void complete(const std::optional<OmbrixManager::TokenCompletion>& completion,
              const std::optional<std::string>& token,
              const std::optional<platform::Error>& error) {
  // Skips both an absent completion and one holding an empty function.
  if (completion && *completion)
    (*completion)(token, error);
}

std::string describeUserInfo(const platform::Dictionary& userInfo) {
  return platform::describe(platform::Value(userInfo));
}

/// `lhs + rhs`, held at the ends of the 64-bit range instead of overflowing.
std::int64_t saturatingAdd(std::int64_t lhs, std::int64_t rhs) {
  std::int64_t sum = 0;
  // On overflow the sign of rhs gives the direction: max + 1 stays max, min + (-1) stays min.
  if (!__builtin_add_overflow(lhs, rhs, &sum))
    return sum;
  return rhs > 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
}

/// `lhs - rhs`, held at the ends of the 64-bit range instead of overflowing.
std::int64_t saturatingSubtract(std::int64_t lhs, std::int64_t rhs) {
  std::int64_t difference = 0;
  // 0 - min overflows upward because rhs is negative and gives max; min - 1 gives min.
  if (!__builtin_sub_overflow(lhs, rhs, &difference))
    return difference;
  return rhs < 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
}

/// The device id or the error of a push-service result.
template <class Result> std::optional<OmbrixError> errorOfResult(const Result& result) {
  // Empty when the result holds a value, otherwise a copy of its error.
  if (result.has_value())
    return std::nullopt;
  return result.error();
}

} // namespace

std::string deviceTokenText(const platform::Data& deviceToken) {
  static constexpr std::array<char, 16> digits{'0', '1', '2', '3', '4', '5', '6', '7',
                                               '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
  std::string text;
  text.reserve(deviceToken.bytes.size() * 2);
  // Two lowercase hex digits per byte, high nibble first: bytes 0x0A, 0xFF give "0aff"; no bytes
  // give "".
  for (auto byte : deviceToken.bytes) {
    text.push_back(digits[byte >> 4U]);
    text.push_back(digits[byte & 0x0FU]);
  }
  return text;
}

// Instance.

OmbrixManager& OmbrixManager::shared() {
  // Never released while the process runs.
  static auto* instance = [] {
    // The manager is owned by a shared_ptr before start() runs, because start() registers
    // observers through weak_from_this(), which is empty until such an owner exists; the pointer
    // is never deleted, so the shared instance's destructor never runs.
    auto* made = new std::shared_ptr<OmbrixManager>(new OmbrixManager());
    (*made)->start();
    return made;
  }();
  return **instance;
}

OmbrixManager::OmbrixManager() = default;

OmbrixManager::~OmbrixManager() {
  // Observers go first so no lifecycle notice reaches a half-destroyed manager, then the
  // connection is closed.
  removeLifecycleObservers();
  if (wsConnection_)
    wsConnection_->disconnect();
}

void OmbrixManager::start() {
  // Lifecycle observers are registered once however often start() is called.
  std::call_once(startOnce_, [this] { setupApplicationLifecycleNotifications(); });
}

// Fields.

std::shared_ptr<const OmbrixConfig> OmbrixManager::config() const {
  std::lock_guard lock(stateMutex_);
  // A copy of the pointer to a const config: a later configure replaces config_ but never alters
  // one already handed out.
  return config_;
}

bool OmbrixManager::tokenAcquisitionOnly() const {
  return tokenAcquisitionOnly_.load();
}

OmbrixNotificationManagementMode OmbrixManager::notificationManagementMode() const {
  return notificationManagementMode_.load();
}

std::shared_ptr<OmbrixDelegate> OmbrixManager::delegate() const {
  std::lock_guard lock(stateMutex_);
  // Null once the client has released its delegate.
  return delegate_.lock();
}

void OmbrixManager::setDelegate(std::weak_ptr<OmbrixDelegate> delegate) {
  std::lock_guard lock(stateMutex_);
  delegate_ = std::move(delegate);
}

std::shared_ptr<OmbrixNetworking> OmbrixManager::networking() {
  // Each collaborator is made on first use; later calls return that same object.
  std::call_once(networkingOnce_, [this] { networking_ = makeNetworking(); });
  return networking_;
}

std::shared_ptr<OmbrixStorage> OmbrixManager::storage() {
  std::call_once(storageOnce_, [this] { storage_ = makeStorage(); });
  return storage_;
}

std::shared_ptr<OmbrixDevice> OmbrixManager::deviceManager() {
  std::call_once(deviceManagerOnce_, [this] { deviceManager_ = makeDeviceManager(); });
  return deviceManager_;
}

std::shared_ptr<OmbrixStatistics> OmbrixManager::statisticsManager() {
  std::call_once(statisticsOnce_, [this] { statisticsManager_ = makeStatistics(); });
  return statisticsManager_;
}

std::shared_ptr<OmbrixWebSocketConnection> OmbrixManager::wsConnection() const {
  std::lock_guard lock(stateMutex_);
  return wsConnection_;
}

std::optional<std::string> OmbrixManager::pendingDeviceToken() const {
  std::lock_guard lock(stateMutex_);
  return pendingDeviceToken_;
}

OmbrixManager::ConfigurationSnapshot OmbrixManager::configurationSnapshot() const {
  std::lock_guard lock(stateMutex_);
  // Config and mode are read under one lock, so the pair is one that existed together.
  return {config_, tokenAcquisitionOnly_.load()};
}

// Collaborators.

std::shared_ptr<OmbrixStorage> OmbrixManager::makeStorage() {
  return std::make_shared<OmbrixStorage>();
}

std::shared_ptr<OmbrixNetworking> OmbrixManager::makeNetworking() {
  return std::make_shared<OmbrixNetworking>();
}

std::shared_ptr<OmbrixDevice> OmbrixManager::makeDeviceManager() {
  return std::make_shared<OmbrixDevice>();
}

std::shared_ptr<OmbrixStatistics> OmbrixManager::makeStatistics() {
  // Returns the process-wide statistics object rather than a new one.
  return OmbrixStatistics::shared();
}

std::shared_ptr<OmbrixWebSocketConnection>
OmbrixManager::makeWebSocketConnection(const std::string& baseUrl, const std::string& appId,
                                       const std::string& appKey, const std::string& token) {
  return OmbrixWebSocketConnection::create(baseUrl, appId, appKey, token);
}

platform::UserNotificationCenter& OmbrixManager::notificationCenter() {
  return platform::UserNotificationCenter::current();
}

platform::Application& OmbrixManager::application() {
  return platform::Application::shared();
}

platform::NotificationCenter& OmbrixManager::lifecycleNotificationCenter() {
  return platform::NotificationCenter::defaultCenter();
}

bool OmbrixManager::systemOffersBadgeCount() {
  // The badge-count call of the notification centre is used from system version 17.0 on.
  return platform::Device::current().systemVersionAtLeast(17, 0);
}

// Management mode and configuration.

void OmbrixManager::setNotificationManagementMode(OmbrixNotificationManagementMode mode) {
  {
    std::lock_guard lock(stateMutex_);
    // Only stores the mode; tracking is installed when active mode is seen at configure,
    // configureForTokenAcquisition or becoming active.
    notificationManagementMode_ = mode;
  }
  OmbrixLogger::info(std::string("通知管理模式设置为: ") +
                     (mode == OmbrixNotificationManagementMode::active ? "active" : "passive"));
}

void OmbrixManager::configure(const std::string& appId, const std::string& appKey,
                              const std::string& baseURL) {
  std::string chosenBaseURL(platform::trimWhitespaceAndNewlines(baseURL));
  // A base URL that is blank after trimming, such as "  ", falls back to the default.
  if (chosenBaseURL.empty())
    chosenBaseURL = OmbrixConfig::defaultBaseURL();
  auto config = std::make_shared<const OmbrixConfig>(appId, appKey, chosenBaseURL);
  // The collaborators are made (which may log) before the lock is taken.
  auto persistence = storage();
  auto https = networking();
  auto statistics = statisticsManager();
  {
    // Configure calls are serialized so storage, networking and statistics end up holding the same
    // config as config_.
    std::lock_guard configuring(configurationMutex_);
    {
      std::lock_guard lock(stateMutex_);
      // A full configuration always leaves token-acquisition-only mode.
      tokenAcquisitionOnly_ = false;
      config_ = config;
    }
    persistence->saveConfig(*config);
    https->configure(*config);
    statistics->configure(*config, https);
  }
  if (notificationManagementMode() == OmbrixNotificationManagementMode::active)
    enableAutomaticNotificationTracking();
  checkAndUpdateDeviceInfoIfNeeded();
  // The app key is never logged.
  OmbrixLogger::info("Ombrix SDK 配置完成 - AppID: " + appId + ", BaseURL: " + chosenBaseURL);
}

void OmbrixManager::configureForTokenAcquisition() {
  std::shared_ptr<OmbrixWebSocketConnection> dropped;
  bool switched = false;
  auto persistence = storage();
  {
    std::lock_guard configuring(configurationMutex_);
    {
      std::lock_guard lock(stateMutex_);
      // Only an unconfigured manager switches; a full configuration is kept and only logged.
      if (!config_) {
        tokenAcquisitionOnly_ = true;
        pendingDeviceToken_.reset();
        // The connection is taken out under the lock and disconnected after both locks are
        // released.
        dropped = std::exchange(wsConnection_, nullptr);
        switched = true;
      }
    }
    if (switched) {
      persistence->clearConfig();
      persistence->clearDeviceId(); // the stored device token stays
    }
  }
  if (!switched) {
    OmbrixLogger::info("Ombrix SDK 已完整配置，保留现有配置用于本地 token 获取");
    return;
  }
  if (dropped)
    dropped->disconnect();
  if (notificationManagementMode() == OmbrixNotificationManagementMode::active)
    enableAutomaticNotificationTracking();
  OmbrixLogger::info("Ombrix SDK 已配置为本地 token 获取模式");
}

void OmbrixManager::configure(const std::string& appId, const std::string& appKey) {
  configure(appId, appKey, OmbrixConfig::defaultBaseURL());
}

// Token request.

void OmbrixManager::registerForPushNotifications(TokenCompletion completion) {
  // Registers with the server unless in token-acquisition-only mode.
  requestPushToken(!tokenAcquisitionOnly(), std::move(completion));
}

void OmbrixManager::acquirePushToken(TokenCompletion completion) {
  requestPushToken(false, std::move(completion));
}

void OmbrixManager::requestPushToken(bool registerWithServer, TokenCompletion completion) {
  const auto snapshot = configurationSnapshot();
  // Rejected at once on the caller's thread when neither a config nor token-only mode is set.
  if (!snapshot.config && !snapshot.tokenAcquisitionOnly) {
    if (completion)
      completion(std::nullopt, errorOf(OmbrixError::notConfigured));
    return;
  }
  // beginTokenRequest has already called the completion with registrationInProgress when it
  // refuses.
  if (!beginTokenRequest(registerWithServer, std::move(completion))) {
    OmbrixLogger::warning("另一个注册流程正在进行，拒绝重复请求");
    return;
  }
  using Options = platform::AuthorizationOptions;
  notificationCenter().requestAuthorization(
      Options(Options::alert | Options::badge | Options::sound),
      [weakSelf = weak_from_this()](bool granted, std::optional<platform::Error> error) {
        // The answer is handled on the main queue; if the manager is gone by then, the request's
        // completion is never called.
        DispatchQueue::main().async([weakSelf, granted, error = std::move(error)] {
          if (auto self = weakSelf.lock())
            self->handleAuthorizationAnswer(granted, error);
        });
      });
}

void OmbrixManager::handleAuthorizationAnswer(bool granted,
                                              const std::optional<platform::Error>& error) {
  if (error) {
    OmbrixLogger::error("推送权限请求失败: " + error->description());
    complete(finishTokenRequest(), std::nullopt, *error);
    return;
  }
  // On grant the request stays open; didRegister or didFailToRegister finishes it.
  if (granted) {
    OmbrixLogger::info("推送权限获取成功");
    application().registerForRemoteNotifications();
    storage()->setPushPermissionGranted(true);
    return;
  }
  OmbrixLogger::warning("用户拒绝了推送权限");
  complete(finishTokenRequest(), std::nullopt, errorOf(OmbrixError::permissionDenied));
  storage()->setPushPermissionGranted(false);
}

void OmbrixManager::didRegisterForRemoteNotifications(const platform::Data& deviceToken) {
  const auto token = deviceTokenText(deviceToken);
  OmbrixLogger::info("获取到设备token: " + token);
  // A server-bound request stays open until the server answers; a token arriving with no open
  // request completes nothing.
  if (tokenRequestRequiresServer()) {
    registerDeviceToServer(token);
    return;
  }
  storage()->saveDeviceToken(token);
  complete(finishTokenRequest(), token, std::nullopt);
}

void OmbrixManager::didFailToRegisterForRemoteNotifications(const platform::Error& error) {
  OmbrixLogger::error("设备token注册失败: " + error.description());
  complete(finishTokenRequest(), std::nullopt, error);
  if (auto client = delegate())
    client->didFailWithError(*this, error);
}

bool OmbrixManager::beginTokenRequest(bool registerWithServer, TokenCompletion completion) {
  {
    std::lock_guard lock(tokenRequestLock_);
    // The optional marks an open request; an empty function moved in still occupies the slot.
    if (!registrationCompletion_) {
      registrationCompletion_ = std::move(completion);
      currentRegistrationRequiresServer_ = registerWithServer;
      return true;
    }
  }
  // The refused completion is called outside the lock.
  if (completion)
    completion(std::nullopt, errorOf(OmbrixError::registrationInProgress));
  return false;
}

bool OmbrixManager::tokenRequestRequiresServer() {
  std::lock_guard lock(tokenRequestLock_);
  return currentRegistrationRequiresServer_;
}

std::optional<OmbrixManager::TokenCompletion> OmbrixManager::finishTokenRequest() {
  std::lock_guard lock(tokenRequestLock_);
  // Resets the server flag to the current mode's default, so a token the system delivers without a
  // request follows that mode.
  currentRegistrationRequiresServer_ = !tokenAcquisitionOnly_.load();
  // Taking the completion out clears the slot, so each request completes at most once.
  return std::exchange(registrationCompletion_, std::nullopt);
}

// Registration with the push service.

void OmbrixManager::registerDevice(const std::string& token,
                                   const std::optional<std::string>& vendor,
                                   DeviceIdCompletion completion) {
  const auto config = this->config();
  if (!config) {
    if (completion)
      completion(std::nullopt, errorOf(OmbrixError::notConfigured));
    return;
  }
  networking()->registerDevice(
      config->appId(), token, deviceManager()->getCurrentDeviceInfo(),
      [weakSelf = weak_from_this(), token, vendor = vendor.value_or("apns"),
       completion = std::move(completion)](const auto& result) {
        auto self = weakSelf.lock();
        // If the manager is gone, the completion is never called.
        if (!self)
          return;
        self->handleExternalRegistration(
            token, vendor, result.has_value() ? std::optional<std::int64_t>(*result) : std::nullopt,
            errorOfResult(result), completion);
      });
}

void OmbrixManager::handleExternalRegistration(const std::string& token, const std::string& vendor,
                                               std::optional<std::int64_t> deviceId,
                                               std::optional<OmbrixError> error,
                                               const DeviceIdCompletion& completion) {
  if (error) {
    OmbrixLogger::error("外部 token 注册失败: " + to_string(*error));
    if (auto client = delegate())
      client->didFailWithError(*this, error->platformError());
    if (completion)
      completion(std::nullopt, error->platformError());
    return;
  }
  // No error means an id is present; 0 is only a fallback.
  const auto idText = std::to_string(deviceId.value_or(0));
  OmbrixLogger::info("外部 token 注册成功，vendor=" + vendor + ", deviceId=" + idText);
  storage()->saveDeviceToken(token);
  storage()->saveDeviceId(idText);
  // Token and id are stored before connecting, and the delegate hears of success before the
  // completion.
  connectToGateway(token);
  if (auto client = delegate())
    client->didRegisterWithToken(*this, token);
  if (completion)
    completion(idText, std::nullopt);
}

void OmbrixManager::registerDeviceToServer(const std::string& token) {
  const auto config = this->config();
  if (!config) {
    // Also used for retries on becoming active, where no request may be open; complete then does
    // nothing.
    complete(finishTokenRequest(), std::nullopt, errorOf(OmbrixError::notConfigured));
    return;
  }
  networking()->registerDevice(
      config->appId(), token, deviceManager()->getCurrentDeviceInfo(),
      [weakSelf = weak_from_this(), token](const auto& result) {
        auto self = weakSelf.lock();
        if (!self)
          return;
        self->handleServerRegistration(
            token, result.has_value() ? std::optional<std::int64_t>(*result) : std::nullopt,
            errorOfResult(result));
      });
}

void OmbrixManager::handleServerRegistration(const std::string& token,
                                             std::optional<std::int64_t> deviceId,
                                             std::optional<OmbrixError> error) {
  if (error) {
    OmbrixLogger::error("设备注册失败: " + to_string(*error));
    complete(finishTokenRequest(), std::nullopt, error->platformError());
    // Only a network failure keeps the token for a retry when the app next becomes active; other
    // failures drop it.
    if (error->isNetworkError()) {
      std::lock_guard lock(stateMutex_);
      pendingDeviceToken_ = token;
    }
    if (auto client = delegate())
      client->didFailWithError(*this, error->platformError());
    return;
  }
  const auto idText = std::to_string(deviceId.value_or(0));
  OmbrixLogger::info("设备注册成功，设备ID: " + idText);
  storage()->saveDeviceToken(token);
  storage()->saveDeviceId(idText);
  connectToGateway(token);
  complete(finishTokenRequest(), token, std::nullopt);
  if (auto client = delegate())
    client->didRegisterWithToken(*this, token);
}

// Device information.

void OmbrixManager::updateDeviceInfo() {
  const auto snapshot = configurationSnapshot();
  if (snapshot.tokenAcquisitionOnly)
    return;
  // The stored token is read only when a config exists.
  const auto token = snapshot.config ? storage()->getDeviceToken() : std::nullopt;
  if (!snapshot.config || !token) {
    OmbrixLogger::warning("无法更新设备信息：配置或设备token缺失");
    return;
  }
  networking()->updateDevice(snapshot.config->appId(), *token,
                             deviceManager()->getCurrentDeviceInfo(),
                             [weakSelf = weak_from_this()](const auto& result) {
                               if (auto self = weakSelf.lock())
                                 self->handleDeviceUpdate(errorOfResult(result));
                             });
}

void OmbrixManager::handleDeviceUpdate(std::optional<OmbrixError> error) {
  if (error) {
    OmbrixLogger::error("设备信息更新失败: " + to_string(*error));
    if (auto client = delegate())
      client->didFailWithError(*this, error->platformError());
    return;
  }
  OmbrixLogger::info("设备信息更新成功");
  // The stored time is what shouldUpdateDeviceInfo measures the interval against.
  storage()->saveLastDeviceUpdateTime();
  if (auto client = delegate())
    if (auto* operation = client->implementation<OmbrixDelegate::DidUpdateDeviceInfo>())
      operation->didUpdateDeviceInfo(*this);
}

void OmbrixManager::checkAndUpdateDeviceInfoIfNeeded() {
  if (tokenAcquisitionOnly())
    return;
  if (!storage()->getDeviceToken()) {
    OmbrixLogger::debug("没有设备token，跳过自动更新");
    return;
  }
  // Refreshes only after deviceUpdateIntervalHours have passed since the last successful update.
  if (storage()->shouldUpdateDeviceInfo(deviceUpdateIntervalHours)) {
    OmbrixLogger::info("检测到需要更新设备信息，开始自动更新");
    updateDeviceInfo();
    return;
  }
  OmbrixLogger::debug("设备信息更新间隔未到，跳过更新");
}

// Notifications and statistics.

bool OmbrixManager::handleNotification(const platform::Dictionary& userInfo) {
  OmbrixLogger::info("收到推送通知: " + describeUserInfo(userInfo));
  const auto data = OmbrixNotificationParser::parse(userInfo);
  // The delegate hears of the notice before statistics record it; the result is true for every
  // notice.
  if (auto client = delegate())
    client->didReceiveNotification(*this, userInfo);
  recordNotificationReceived(data);
  return true;
}

void OmbrixManager::recordNotificationReceived(const OmbrixNotificationData& data) {
  if (!tokenAcquisitionOnly())
    statisticsManager()->recordNotificationReceived(data, data.rawData());
}

bool OmbrixManager::handleNotificationClick(const platform::Dictionary& userInfo) {
  OmbrixLogger::info("处理推送通知点击: " + describeUserInfo(userInfo));
  const auto data = OmbrixNotificationParser::parse(userInfo);
  // Here statistics are recorded before the optional delegate method runs; token-only mode records
  // nothing.
  if (!tokenAcquisitionOnly())
    statisticsManager()->recordNotificationClick(data, userInfo);
  if (auto client = delegate())
    if (auto* operation = client->implementation<OmbrixDelegate::DidClickNotification>())
      operation->didClickNotification(*this, userInfo);
  return true;
}

bool OmbrixManager::handleNotificationOpen(const platform::Dictionary& userInfo) {
  OmbrixLogger::info("处理推送导致的应用打开: " + describeUserInfo(userInfo));
  const auto data = OmbrixNotificationParser::parse(userInfo);
  if (!tokenAcquisitionOnly())
    statisticsManager()->recordNotificationOpen(data, userInfo);
  if (auto client = delegate())
    if (auto* operation = client->implementation<OmbrixDelegate::DidOpenNotification>())
      operation->didOpenNotification(*this, userInfo);
  return true;
}

void OmbrixManager::reportStatistics() {
  if (!tokenAcquisitionOnly())
    statisticsManager()->reportPendingEvents();
}

// Getters.

DeviceInfo OmbrixManager::getDeviceInfo() {
  return deviceManager()->getCurrentDeviceInfo();
}

std::optional<std::string> OmbrixManager::getDeviceToken() {
  return storage()->getDeviceToken();
}

std::optional<std::string> OmbrixManager::getDeviceId() {
  return storage()->getDeviceId();
}

// Permission and badge.

void OmbrixManager::checkPushPermissionStatus(PermissionCompletion completion) {
  notificationCenter().getNotificationSettings(
      [completion = std::move(completion)](platform::NotificationSettings settings) {
        // The completion runs on the main queue and touches no manager state, so no weak pointer
        // is needed.
        DispatchQueue::main().async([completion, status = settings.authorizationStatus] {
          if (completion)
            completion(status);
        });
      });
}

void OmbrixManager::setBadgeNumber(std::int64_t number, BadgeCompletion completion) {
  // Negative numbers become 0, e.g. -3 sets 0.
  const std::int64_t count = std::max<std::int64_t>(0, number);
  // The platform objects are taken now: the badge changes even when the manager is gone by the
  // time the main queue gets to it (only the stored count is then left alone).
  auto* center = &notificationCenter();
  auto* app = &application();
  DispatchQueue::main().async(
      [weakSelf = weak_from_this(), count, center, app, completion = std::move(completion)] {
        std::optional<bool> offersBadgeCount;
        if (auto self = weakSelf.lock()) {
          self->storage()->saveBadgeCount(count);
          offersBadgeCount = self->systemOffersBadgeCount();
        }
        // Without the manager the version check is made directly; the older path sets the icon
        // number synchronously on the main queue.
        if (offersBadgeCount.value_or(platform::Device::current().systemVersionAtLeast(17, 0))) {
          // The completion runs on the centre's callback queue and is not moved.
          center->setBadgeCount(count, [count, completion](std::optional<platform::Error> error) {
            if (error) {
              OmbrixLogger::error("设置应用角标失败: " + error->localizedDescription);
              if (completion)
                completion(error);
              return;
            }
            OmbrixLogger::info("设置应用角标数字: " + std::to_string(count));
            if (completion)
              completion(std::nullopt);
          });
          return;
        }
        app->setApplicationIconBadgeNumber(count);
        OmbrixLogger::info("设置应用角标数字: " + std::to_string(count));
        if (completion)
          completion(std::nullopt);
      });
}

void OmbrixManager::clearBadge(BadgeCompletion completion) {
  setBadgeNumber(0, std::move(completion));
  // Logged at once, before the main queue has changed the badge.
  OmbrixLogger::info("清除应用角标");
}

std::int64_t OmbrixManager::getCurrentBadgeNumber() {
  // Off the main thread only the stored count is read; on it the system value wins and is copied
  // to storage when they differ.
  if (!platform::isMainThread())
    return storage()->getBadgeCount();
  const auto systemValue = application().applicationIconBadgeNumber();
  if (systemValue != storage()->getBadgeCount()) {
    storage()->saveBadgeCount(systemValue);
    OmbrixLogger::debug("同步系统badge到本地存储: " + std::to_string(systemValue));
  }
  return systemValue;
}

void OmbrixManager::incrementBadgeNumber(std::int64_t by, BadgeCompletion completion) {
  // Current 5 by 3 gives 8; a result that would be negative is held at 0.
  const auto next = std::max<std::int64_t>(0, saturatingAdd(getCurrentBadgeNumber(), by));
  setBadgeNumber(next, std::move(completion));
  OmbrixLogger::info("角标数字增加 " + std::to_string(by) + "，当前: " + std::to_string(next));
}

void OmbrixManager::decrementBadgeNumber(std::int64_t by, BadgeCompletion completion) {
  // Current 2 by 5 gives -3, held at 0; subtracting the minimum saturates to the maximum.
  const auto next = std::max<std::int64_t>(0, saturatingSubtract(getCurrentBadgeNumber(), by));
  setBadgeNumber(next, std::move(completion));
  OmbrixLogger::info("角标数字减少 " + std::to_string(by) + "，当前: " + std::to_string(next));
}

// Gateway.

void OmbrixManager::setupApplicationLifecycleNotifications() {
  // Set before registering so the first notices are handled.
  observingLifecycle_ = true;
  observeLifecycle(platform::kApplicationDidBecomeActive,
                   &OmbrixManager::applicationDidBecomeActive);
  observeLifecycle(platform::kApplicationWillResignActive,
                   &OmbrixManager::applicationWillResignActive);
  observeLifecycle(platform::kApplicationWillTerminate, &OmbrixManager::applicationWillTerminate);
}

void OmbrixManager::observeLifecycle(const char* name, void (OmbrixManager::*handler)()) {
  auto& center = lifecycleNotificationCenter();
  auto token = center.addObserver(name, [weakSelf = weak_from_this(), handler] {
    auto self = weakSelf.lock();
    // A notice posted while termination removes the observers is not handled any more.
    if (self && self->observingLifecycle_.load())
      ((*self).*handler)();
  });
  std::lock_guard lock(stateMutex_);
  // Every observer is added to the same centre; the centre and tokens are kept for removal.
  lifecycleCenter_ = &center;
  lifecycleObservers_.push_back(token);
}

void OmbrixManager::removeLifecycleObservers() {
  // Cleared first so notices already in flight are ignored; removal happens outside the lock.
  observingLifecycle_ = false;
  std::vector<platform::NotificationCenter::Token> tokens;
  platform::NotificationCenter* center = nullptr;
  {
    std::lock_guard lock(stateMutex_);
    tokens = std::exchange(lifecycleObservers_, {});
    center = lifecycleCenter_;
  }
  for (auto token : tokens)
    center->removeObserver(token);
}

void OmbrixManager::connectToGateway(const std::string& token) {
  const auto snapshot = configurationSnapshot();
  // Token-only mode never opens a gateway.
  if (snapshot.tokenAcquisitionOnly)
    return;
  if (!snapshot.config) {
    OmbrixLogger::error("SDK配置缺失，无法连接Gateway");
    return;
  }
  const auto& config = *snapshot.config;
  // The base URL only: the gateway's URL carries the app key.
  OmbrixLogger::info("准备连接 WebSocket Gateway - " + config.baseURL());
  auto connection =
      makeWebSocketConnection(config.baseURL(), config.appId(), config.appKey(), token);
  if (!connection)
    return;
  // The connection reports to the manager through a weak listener.
  connection->setListener(weak_from_this());
  // Replacing disconnects the previous connection.
  replaceConnection(connection);
  if (isCurrentConnection(connection))
    connection->connect();
  // Another thread may have replaced (and disconnected) it meanwhile: a dropped connection must
  // not stay connected.
  if (!isCurrentConnection(connection))
    connection->disconnect();
}

void OmbrixManager::replaceConnection(std::shared_ptr<OmbrixWebSocketConnection> replacement) {
  std::shared_ptr<OmbrixWebSocketConnection> dropped;
  {
    std::lock_guard lock(stateMutex_);
    // The old connection is disconnected after the lock is released.
    dropped = std::exchange(wsConnection_, std::move(replacement));
  }
  if (dropped)
    dropped->disconnect();
}

bool OmbrixManager::isCurrentConnection(
    const std::shared_ptr<OmbrixWebSocketConnection>& connection) const {
  std::lock_guard lock(stateMutex_);
  // Compared by pointer identity, not by URL or token.
  return wsConnection_ == connection;
}

void OmbrixManager::connectWebSocket() {
  // Uses the stored token; nothing happens without one except a warning.
  if (auto token = storage()->getDeviceToken()) {
    connectToGateway(*token);
    return;
  }
  OmbrixLogger::warning("无法连接 WebSocket：设备token缺失");
}

void OmbrixManager::disconnectWebSocket() {
  replaceConnection(nullptr);
}

// Application lifecycle.

void OmbrixManager::applicationDidBecomeActive() {
  OmbrixLogger::info("应用变为活跃状态");
  if (notificationManagementMode() == OmbrixNotificationManagementMode::active)
    enableAutomaticNotificationTracking();
  std::optional<std::string> pending;
  std::shared_ptr<OmbrixWebSocketConnection> connection;
  {
    std::lock_guard lock(stateMutex_);
    // The pending token is cleared before the retry; a further network failure stores it again.
    pending = std::exchange(pendingDeviceToken_, std::nullopt);
    connection = wsConnection_;
  }
  // A pending retry takes priority; a successful retry connects the gateway itself.
  if (pending) {
    OmbrixLogger::info("检测到未完成的设备注册，尝试重新注册");
    registerDeviceToServer(*pending);
    return;
  }
  // An active connection is only asked to reconnect if needed; otherwise a new one is opened when
  // a token and config exist.
  if (connection && connection->isActive()) {
    connection->reconnectIfNeeded();
    return;
  }
  auto token = storage()->getDeviceToken();
  if (token && config())
    connectToGateway(*token);
}

void OmbrixManager::applicationWillResignActive() {
  OmbrixLogger::info("应用即将变为非活跃状态");
  // The connection slot becomes empty, so the next activation opens a fresh connection.
  disconnectWebSocket();
}

void OmbrixManager::applicationWillTerminate() {
  OmbrixLogger::info("应用即将终止");
  // Disconnects before removing observers, so no further lifecycle notice reopens a connection.
  disconnectWebSocket();
  removeLifecycleObservers();
}

// Gateway listener.

void OmbrixManager::wsDidOpen() {
  OmbrixLogger::info("WebSocket 连接已建立");
  if (auto client = delegate())
    if (auto* operation = client->implementation<OmbrixDelegate::GatewayDidOpen>())
      operation->gatewayDidOpen(*this);
}

void OmbrixManager::wsDidClose(int code, const std::optional<std::string>& reason) {
  // An absent close reason is logged as "-".
  OmbrixLogger::info("WebSocket 连接关闭 code=" + std::to_string(code) +
                     " reason=" + reason.value_or("-"));
  if (auto client = delegate())
    if (auto* operation = client->implementation<OmbrixDelegate::GatewayDidClose>())
      operation->gatewayDidClose(*this, code, reason);
}

void OmbrixManager::wsDidFail(const platform::Error& error) {
  OmbrixLogger::error("WebSocket 连接错误: " + error.description());
  if (auto client = delegate())
    if (auto* operation = client->implementation<OmbrixDelegate::GatewayDidFail>())
      operation->gatewayDidFailWithError(*this, error);
}

// Automatic tracking.

void OmbrixManager::enableAutomaticNotificationTracking() {
  // Installs the proxy on the notification centre used for authorization and badges.
  OmbrixNotificationProxy::install(*this, notificationCenter());
}

void OmbrixManager::disableAutomaticNotificationTracking() {
  OmbrixNotificationProxy::uninstall(notificationCenter());
}

} // namespace ombrix
