/*
 * Decides what a push registration yields. An override set by setToken or setError, guarded by
 * mutex_, wins; otherwise it is the device's token, made once from random bytes and stored through
 * DeviceIdentity.
 */
#include "platform/application/PushTokenService.h"

#include "platform/application/DeviceIdentity.h"

#include <random>

namespace platform {
namespace {

constexpr const char* kPushTokenKey = "pushToken";
constexpr std::size_t kPushTokenSize = 32;

} // namespace

PushTokenService& PushTokenService::shared() {
  static auto* service = new PushTokenService();
  return *service;
}

PushTokenService::Outcome PushTokenService::outcome() {
  {
    std::lock_guard lock(mutex_);
    // The override is read under mutex_, but deviceToken runs after it is released, under its own
    // lock.
    if (override_)
      return *override_;
  }
  return deviceToken();
}

void PushTokenService::setToken(Data token) {
  std::lock_guard lock(mutex_);
  override_ = std::move(token);
}

void PushTokenService::setError(std::string description) {
  std::lock_guard lock(mutex_);
  override_ = Error{
      kCocoaErrorDomain, kRemoteNotificationRegistrationErrorCode, std::move(description), {}};
}

void PushTokenService::useDeviceToken() {
  std::lock_guard lock(mutex_);
  override_.reset();
}

Data PushTokenService::deviceToken() {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  // Only stored data of exactly 32 bytes is reused; anything else is replaced by a fresh random
  // token. The static mutex keeps two first callers from storing different tokens.
  if (auto stored = DeviceIdentity::get(kPushTokenKey))
    if (const auto* data = stored->asData(); data && data->bytes.size() == kPushTokenSize)
      return *data;
  std::random_device random;
  std::uniform_int_distribution<unsigned> byte(0, 255);
  Data token;
  token.bytes.resize(kPushTokenSize);
  for (auto& value : token.bytes)
    value = static_cast<std::uint8_t>(byte(random));
  DeviceIdentity::set(kPushTokenKey, token);
  return token;
}

} // namespace platform
