#pragma once

#include "platform/foundation/Value.h"

#include <optional>
#include <string>

namespace platform {

/// The simulated device's identity, kept in a property list under the device's data root
/// (`Library/Device/identity.plist`) so that it stays the same across launches.
class DeviceIdentity {
public:
  static std::optional<Value> get(const std::string& key);
  static void set(const std::string& key, Value value);
};

} // namespace platform
