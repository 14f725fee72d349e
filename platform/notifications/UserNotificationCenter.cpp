/*
 * Implements the simulated notification centre: a weakly held delegate slot with observers, plus
 * the user's prompt answer and authorisation status. The slot and the observer list sit under the
 * centre's mutex. The answer and the status live in a shared UserState that queued work captures.
 * Authorisation, settings and badge calls read what they need first and finish on the serial
 * callback queue. For the process's centre, the status goes through the device's kept data first.
 */
#include "platform/notifications/UserNotificationCenter.h"

#include "platform/application/Application.h"
#include "platform/application/Device.h"
#include "platform/application/DeviceState.h"

#include <algorithm>
#include <array>
#include <utility>

namespace platform {
namespace {

/// Where the device keeps the user's setting, with the platform's values.
constexpr const char* kAuthorizationStatusKey = "notificationAuthorizationStatus";

constexpr std::array<std::pair<AuthorizationAnswer, std::string_view>, 3> kAnswerNames{{
    {AuthorizationAnswer::grant, "grant"},
    {AuthorizationAnswer::deny, "deny"},
    {AuthorizationAnswer::error, "error"},
}};

Error notAllowedError() {
  return Error{kUserNotificationsErrorDomain,
               kNotificationsNotAllowedErrorCode,
               "Notifications are not allowed for this application",
               {}};
}

} // namespace

std::string_view authorizationAnswerName(AuthorizationAnswer answer) {
  for (const auto& [value, name] : kAnswerNames)
    if (value == answer)
      return name;
  return "grant";
}

std::optional<AuthorizationAnswer> authorizationAnswerNamed(std::string_view name) {
  for (const auto& [value, text] : kAnswerNames)
    if (text == name)
      return value;
  return std::nullopt;
}

UserNotificationCenter& UserNotificationCenter::current() {
  // Allocated once and never destroyed, so no exit-time destructor tears the centre down.
  static auto* center = new UserNotificationCenter(true);
  return *center;
}

UserNotificationCenter::UserNotificationCenter() : UserNotificationCenter(false) {}

UserNotificationCenter::UserNotificationCenter(bool keptByDevice)
    : user_(std::make_shared<UserState>(keptByDevice)),
      callbackQueue_("platform.usernotifications.callout") {}

std::shared_ptr<UserNotificationCenterDelegate> UserNotificationCenter::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_.lock();
}

// Callers must hold mutex_. Prunes in place the entries whose observation has ended or been
// destroyed, and returns strong references to the rest.
std::vector<std::shared_ptr<DelegateObservation::State>> UserNotificationCenter::liveObservers() {
  std::vector<std::shared_ptr<DelegateObservation::State>> live;
  std::erase_if(observers_, [&](const auto& weak) {
    auto state = weak.lock();
    if (!state || !state->valid)
      return true;
    live.push_back(std::move(state));
    return false;
  });
  return live;
}

// Updates the slot and snapshots the observers under the lock, then calls the handlers with the
// lock released. A handler may therefore call setDelegate or observeDelegate without deadlocking,
// and the strong snapshot keeps each state alive through the loop.
void UserNotificationCenter::setDelegate(
    const std::shared_ptr<UserNotificationCenterDelegate>& delegate) {
  DelegateChange change;
  std::vector<std::shared_ptr<DelegateObservation::State>> observers;
  {
    std::lock_guard lock(mutex_);
    change.oldValue = delegate_.lock();
    delegate_ = delegate;
    change.newValue = delegate;
    observers = liveObservers();
  }
  for (const auto& observer : observers)
    if (observer->valid)
      observer->handler(*this, change);
}

DelegateObservation UserNotificationCenter::observeDelegate(DelegateObservation::Handler handler) {
  auto state = std::make_shared<DelegateObservation::State>(std::move(handler));
  std::lock_guard lock(mutex_);
  // Stored weakly: the returned observation owns the state, and once it is dropped the next
  // pruning in setDelegate removes this entry.
  observers_.push_back(state);
  return DelegateObservation(std::move(state));
}

void UserNotificationCenter::requestAuthorization(AuthorizationOptions options,
                                                  AuthorizationCompletion completion) {
  (void)options; // the simulated user answers every request alike
  // The answer is read when the request is made, so a later setAuthorizationAnswer does not change
  // a request that is already queued.
  auto answer = authorizationAnswer();
  callbackQueue_.async([user = user_, answer, completion = std::move(completion)] {
    switch (answer) {
    case AuthorizationAnswer::grant:
      // The status is updated before the completion runs, so a completion that reads
      // authorizationStatus sees the new value.
      user->setStatus(AuthorizationStatus::authorized);
      if (completion)
        completion(true, std::nullopt);
      return;
    case AuthorizationAnswer::deny:
      user->setStatus(AuthorizationStatus::denied);
      if (completion)
        completion(false, std::nullopt);
      return;
    // An error answer leaves the status unchanged.
    case AuthorizationAnswer::error:
      if (completion)
        completion(false, notAllowedError());
      return;
    }
  });
}

void UserNotificationCenter::getNotificationSettings(SettingsCompletion completion) {
  callbackQueue_.async([user = user_, completion = std::move(completion)] {
    NotificationSettings settings;
    settings.authorizationStatus = user->getStatus();
    if (completion)
      completion(settings);
  });
}

void UserNotificationCenter::setBadgeCount(std::int64_t count, BadgeCompletion completion) {
  auto& device = Device::current();
  auto version = device.systemVersion();
  bool offered = device.systemVersionAtLeast(17, 0);
  callbackQueue_.async([user = user_, count, offered, version = std::move(version),
                        completion = std::move(completion)] {
    // Checks run in order: system version, then a denied status. Any other status, notDetermined
    // included, lets the badge be set, and the completion then gets no error.
    std::optional<Error> error;
    if (!offered)
      error = Error{kCocoaErrorDomain,
                    kFeatureUnsupportedErrorCode,
                    "Setting the badge count is not available on system version " + version,
                    {}};
    else if (user->getStatus() == AuthorizationStatus::denied)
      error = notAllowedError();
    else
      Application::shared().setApplicationIconBadgeNumber(count);
    if (completion)
      completion(std::move(error));
  });
}

DispatchQueue& UserNotificationCenter::callbackQueue() {
  return callbackQueue_;
}

AuthorizationAnswer UserNotificationCenter::authorizationAnswer() const {
  std::lock_guard lock(user_->mutex);
  return user_->answer;
}

void UserNotificationCenter::setAuthorizationAnswer(AuthorizationAnswer answer) {
  std::lock_guard lock(user_->mutex);
  user_->answer = answer;
}

AuthorizationStatus UserNotificationCenter::authorizationStatus() const {
  return user_->getStatus();
}

void UserNotificationCenter::setAuthorizationStatus(AuthorizationStatus status) {
  user_->setStatus(status);
}

AuthorizationStatus UserNotificationCenter::UserState::getStatus() const {
  // For the device's centre, a kept integer wins when it maps to a known status. A missing or
  // unknown value, say 9, falls back to the in-memory field.
  if (keptByDevice)
    if (auto kept = DeviceState::integer(kAuthorizationStatusKey))
      if (auto keptStatus = authorizationStatusWithValue(*kept))
        return *keptStatus;
  std::lock_guard lock(mutex);
  return status;
}

void UserNotificationCenter::UserState::setStatus(AuthorizationStatus newStatus) {
  // The device keeps the setting once its state is open; a centre of its own, or a process
  // without that state, holds it here.
  if (keptByDevice &&
      DeviceState::setInteger(kAuthorizationStatusKey, static_cast<std::int64_t>(newStatus)))
    return;
  std::lock_guard lock(mutex);
  status = newStatus;
}

// Marks each live observation invalid before clearing the list, so handles held elsewhere report
// isValid false and a concurrent snapshot skips them.
void UserNotificationCenter::resetForTesting() {
  {
    std::lock_guard lock(mutex_);
    delegate_.reset();
    for (const auto& weak : observers_)
      if (auto state = weak.lock())
        state->valid = false;
    observers_.clear();
  }
  setAuthorizationAnswer(AuthorizationAnswer::grant);
  // Goes through setStatus, so for the process's centre the device's kept value is reset too.
  user_->setStatus(AuthorizationStatus::notDetermined);
}

} // namespace platform
