#include "platform/application/DeviceState.h"

#include "platform/application/DeviceDataFile.h"

#include <atomic>

namespace platform {
namespace {

std::atomic<bool> opened{false};

UserDefaults& stateStore() {
  return deviceDataFile("state");
}

} // namespace

void DeviceState::open() {
  opened = true;
  stateStore().synchronize();
}

std::optional<std::int64_t> DeviceState::integer(const std::string& key) {
  if (!opened)
    return std::nullopt;
  auto kept = stateStore().object(key);
  return kept ? kept->toInt64() : std::nullopt;
}

void DeviceState::setInteger(const std::string& key, std::int64_t value) {
  if (!opened)
    return;
  auto& store = stateStore();
  store.set(key, value);
  store.synchronize();
}

void DeviceState::resetForTesting() {
  opened = false;
}

} // namespace platform
