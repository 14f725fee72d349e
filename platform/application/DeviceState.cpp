#include "platform/application/DeviceState.h"

#include "platform/application/DeviceDataFile.h"

#include <map>
#include <mutex>

namespace platform {
namespace {

/// The kept settings of the open state: each read from the device's data once, then held here,
/// and every change written through to the data.
struct Kept {
  /// Guards `open` and `values`; never held while the store is written.
  std::mutex mutex;
  bool open = false;
  /// What was read or set per key; absent when the data holds nothing usable.
  std::map<std::string, std::optional<std::int64_t>> values;
  /// One write of the store at a time, each with the latest value, so the data ends with the
  /// last change however setters interleave. Taken before `mutex`.
  std::mutex writeMutex;

  static Kept& shared() {
    // Never destroyed: holders may read while static objects are torn down.
    static auto* kept = new Kept();
    return *kept;
  }
};

UserDefaults& stateStore() {
  return deviceDataFile("state");
}

} // namespace

void DeviceState::open() {
  auto& kept = Kept::shared();
  std::lock_guard lock(kept.mutex);
  kept.open = true;
  kept.values.clear();
}

std::optional<std::int64_t> DeviceState::integer(const std::string& key) {
  auto& kept = Kept::shared();
  std::lock_guard lock(kept.mutex);
  if (!kept.open)
    return std::nullopt;
  auto [entry, first] = kept.values.try_emplace(key);
  if (first) {
    auto stored = stateStore().object(key);
    entry->second = stored ? stored->toInt64() : std::nullopt;
  }
  return entry->second;
}

bool DeviceState::setInteger(const std::string& key, std::int64_t value) {
  auto& kept = Kept::shared();
  {
    std::lock_guard lock(kept.mutex);
    if (!kept.open)
      return false;
    kept.values[key] = value;
  }
  // The store's change is durable once made (its journal), and the file follows shortly.
  std::lock_guard writing(kept.writeMutex);
  std::optional<std::int64_t> latest;
  {
    std::lock_guard lock(kept.mutex);
    if (!kept.open)
      return true;
    latest = kept.values[key];
  }
  if (latest)
    stateStore().set(key, *latest);
  return true;
}

void DeviceState::resetForTesting() {
  auto& kept = Kept::shared();
  std::lock_guard writing(kept.writeMutex);
  std::lock_guard lock(kept.mutex);
  kept.open = false;
  kept.values.clear();
}

} // namespace platform
