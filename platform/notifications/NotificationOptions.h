#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

/// How a notification that arrives while the application is in the foreground is presented: the
/// delegate's choice, a set of the platform's option bits.
class PresentationOptions {
public:
  static constexpr std::uint32_t badge = 1U << 0;
  static constexpr std::uint32_t sound = 1U << 1;
  static constexpr std::uint32_t alert = 1U << 2;
  static constexpr std::uint32_t list = 1U << 3;
  static constexpr std::uint32_t banner = 1U << 4;

  constexpr PresentationOptions() = default;
  constexpr explicit PresentationOptions(std::uint32_t bits) : bits_(bits) {}

  constexpr std::uint32_t rawValue() const { return bits_; }
  constexpr bool contains(std::uint32_t option) const { return (bits_ & option) == option; }
  constexpr bool empty() const { return bits_ == 0; }

  /// The names of the options in this set ("badge", "sound", "alert", "list", "banner"), in bit
  /// order; bits the platform does not define are left out.
  std::vector<std::string> names() const;

  friend constexpr bool operator==(PresentationOptions, PresentationOptions) = default;

private:
  std::uint32_t bits_ = 0;
};

/// What an application asks the user to allow: a set of the platform's option bits.
class AuthorizationOptions {
public:
  static constexpr std::uint32_t badge = 1U << 0;
  static constexpr std::uint32_t sound = 1U << 1;
  static constexpr std::uint32_t alert = 1U << 2;
  static constexpr std::uint32_t carPlay = 1U << 3;
  static constexpr std::uint32_t criticalAlert = 1U << 4;
  static constexpr std::uint32_t providesAppNotificationSettings = 1U << 5;
  static constexpr std::uint32_t provisional = 1U << 6;

  constexpr AuthorizationOptions() = default;
  constexpr explicit AuthorizationOptions(std::uint32_t bits) : bits_(bits) {}

  constexpr std::uint32_t rawValue() const { return bits_; }
  constexpr bool contains(std::uint32_t option) const { return (bits_ & option) == option; }

  friend constexpr bool operator==(AuthorizationOptions, AuthorizationOptions) = default;

private:
  std::uint32_t bits_ = 0;
};

} // namespace platform
