#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace platform {

/// The Cocoa error code with which the system reports a failed remote-notification registration.
inline constexpr std::int64_t kRemoteNotificationRegistrationErrorCode = 3000;

/// The operating system's push-token service, simulated: what a remote-notification registration
/// yields. By default it is the device's own token, 32 random bytes made once and kept in the
/// device's data; the device console may set another token or an error from then on.
class PushTokenService {
public:
  using Outcome = std::variant<Data, Error>;

  static PushTokenService& shared();

  /// What the next registration yields.
  Outcome outcome();
  /// From now on registrations yield `token` (not empty).
  void setToken(Data token);
  /// From now on registrations fail with a Cocoa error (code 3000) described by `description`.
  void setError(std::string description);
  /// From now on registrations yield the device's own token again.
  void useDeviceToken();

  /// The device's own token, made on first use and kept in the device's data.
  static Data deviceToken();

private:
  PushTokenService() = default;
  std::mutex mutex_;
  std::optional<Outcome> override_;
};

} // namespace platform
