/*
 * Keeps identity keys in the device data file named "identity". Each set is followed by a
 * synchronize of that store.
 */
#include "platform/application/DeviceIdentity.h"

#include "platform/application/DeviceDataFile.h"

namespace platform {
namespace {

UserDefaults& identityStore() {
  return deviceDataFile("identity");
}

} // namespace

std::optional<Value> DeviceIdentity::get(const std::string& key) {
  return identityStore().object(key);
}

void DeviceIdentity::set(const std::string& key, Value value) {
  auto& store = identityStore();
  store.set(key, std::move(value));
  store.synchronize();
}

} // namespace platform
