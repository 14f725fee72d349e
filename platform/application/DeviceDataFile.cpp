#include "platform/application/DeviceDataFile.h"

#include "platform/foundation/Sandbox.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

namespace platform {

UserDefaults& deviceDataFile(const std::string& name) {
  static std::mutex mutex;
  // Never destroyed: the references handed out stay valid while static objects are torn down.
  static auto* stores = new std::map<std::filesystem::path, std::unique_ptr<UserDefaults>>();
  std::lock_guard lock(mutex);
  auto file = Sandbox::dataRoot() / "Library" / "Device" / (name + ".plist");
  auto& store = (*stores)[file];
  if (!store)
    store = std::make_unique<UserDefaults>(file);
  return *store;
}

} // namespace platform
