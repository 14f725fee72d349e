#pragma once

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Error.h"
#include "platform/notifications/DelegateObservation.h"
#include "platform/notifications/NotificationOptions.h"
#include "platform/notifications/NotificationSettings.h"
#include "platform/notifications/UserNotificationCenterDelegate.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace platform {

/// The domain of the notification centre's errors.
inline constexpr const char* kUserNotificationsErrorDomain = "UNErrorDomain";
/// The centre's error code when the user does not allow the application's notifications.
inline constexpr std::int64_t kNotificationsNotAllowedErrorCode = 1;
/// The Cocoa error code of a call the device's system version does not offer.
inline constexpr std::int64_t kFeatureUnsupportedErrorCode = 3328;

/// What the simulated user answers when the application asks for authorisation.
enum class AuthorizationAnswer { grant, deny, error };
std::string_view authorizationAnswerName(AuthorizationAnswer answer);
std::optional<AuthorizationAnswer> authorizationAnswerNamed(std::string_view name);

/// The user-notification centre of the simulated device: the single delegate slot (held weakly,
/// observable), authorisation, settings and the badge count. The results of authorisation,
/// settings and badge calls arrive on the centre's own serial queue (`callbackQueue()`), never on
/// the caller's thread.
///
/// The second part of the interface is the simulated operating system behind the centre: the
/// user's answer to the permission prompt and the authorisation status, which the device console
/// and tests set. Notifications reach the delegate through `NotificationDelivery`.
class UserNotificationCenter {
public:
  using AuthorizationCompletion = std::function<void(bool granted, std::optional<Error> error)>;
  using SettingsCompletion = std::function<void(NotificationSettings settings)>;
  using BadgeCompletion = std::function<void(std::optional<Error> error)>;

  /// The process's centre: the device's own, whose authorisation status is the setting the
  /// device keeps across launches (see `DeviceState`).
  static UserNotificationCenter& current();

  /// A centre of its own (tests): its status lives in memory only.
  UserNotificationCenter();
  UserNotificationCenter(const UserNotificationCenter&) = delete;
  UserNotificationCenter& operator=(const UserNotificationCenter&) = delete;

  /// The delegate in the slot, or nullptr when the slot is empty or its delegate has gone away.
  std::shared_ptr<UserNotificationCenterDelegate> delegate() const;
  /// Puts `delegate` in the slot (nullptr empties it). The centre holds it weakly: whoever sets a
  /// delegate keeps it alive. Every call notifies the slot's observers on the calling thread,
  /// after the slot has changed and with no lock held, also when the same delegate is set again;
  /// an observer may set the delegate itself.
  void setDelegate(const std::shared_ptr<UserNotificationCenterDelegate>& delegate);
  /// Observes the delegate slot until the returned observation ends. The handler runs on the
  /// thread that sets the delegate. A delegate that goes away empties the slot without a change.
  [[nodiscard]] DelegateObservation observeDelegate(DelegateObservation::Handler handler);

  /// Asks the user to allow `options`. The completion receives (true, none) when the user grants,
  /// (false, none) when the user denies, and (false, the error) when the request fails; the
  /// authorisation status follows the answer before the completion runs.
  void requestAuthorization(AuthorizationOptions options, AuthorizationCompletion completion);
  void getNotificationSettings(SettingsCompletion completion);
  /// Sets the application's badge (the same number as the application's icon badge number).
  /// Offered from system version 17 on; below it the completion receives a Cocoa error with
  /// code 3328. Refused with the not-allowed error while the user denies notifications.
  void setBadgeCount(std::int64_t count, BadgeCompletion completion);

  /// The serial queue on which the centre calls its completions.
  DispatchQueue& callbackQueue();

  // The simulated operating system.

  /// What the user answers to the permission prompt from now on (grant at first).
  AuthorizationAnswer authorizationAnswer() const;
  void setAuthorizationAnswer(AuthorizationAnswer answer);
  /// The user's setting for the application: set by the answer to a prompt, or by the user on
  /// the device. The answer to future prompts is a setting of the simulation, not of the device,
  /// and the device does not keep it.
  AuthorizationStatus authorizationStatus() const;
  /// The user changes the application's notification setting on the device.
  void setAuthorizationStatus(AuthorizationStatus status);

  /// Back to a fresh device: empty slot and no observers, status not determined (also in the
  /// device's data while it keeps it), the user grants.
  void resetForTesting();

private:
  /// `keptByDevice`: the status is the device's setting, kept in its data.
  explicit UserNotificationCenter(bool keptByDevice);

  std::vector<std::shared_ptr<DelegateObservation::State>> liveObservers();

  /// The simulated user's side; shared with work queued on the callback queue, which may outlive
  /// a centre built by a test.
  struct UserState {
    explicit UserState(bool keptByDevice) : keptByDevice(keptByDevice) {}
    const bool keptByDevice;
    /// Guards the answer, and the status while the device keeps none (`DeviceState`).
    mutable std::mutex mutex;
    AuthorizationAnswer answer = AuthorizationAnswer::grant;
    AuthorizationStatus status = AuthorizationStatus::notDetermined;
    AuthorizationStatus getStatus() const;
    void setStatus(AuthorizationStatus status);
  };

  mutable std::mutex mutex_;
  std::weak_ptr<UserNotificationCenterDelegate> delegate_;
  std::vector<std::weak_ptr<DelegateObservation::State>> observers_;
  const std::shared_ptr<UserState> user_;
  DispatchQueue callbackQueue_;
};

} // namespace platform
