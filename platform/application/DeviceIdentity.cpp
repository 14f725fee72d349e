#include "platform/application/DeviceIdentity.h"

#include "platform/defaults/UserDefaults.h"
#include "platform/foundation/Sandbox.h"

#include <map>
#include <memory>
#include <mutex>

namespace platform {
namespace {

// One store per data root, so tests that move the root get a fresh identity.
UserDefaults& identityStore() {
  static std::mutex mutex;
  static auto* stores = new std::map<std::filesystem::path, std::unique_ptr<UserDefaults>>();
  std::lock_guard lock(mutex);
  auto file = Sandbox::dataRoot() / "Library" / "Device" / "identity.plist";
  auto& store = (*stores)[file];
  if (!store)
    store = std::make_unique<UserDefaults>(file);
  return *store;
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
