#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

/// The settings the simulated device keeps for the application across launches, besides its
/// identity: the icon badge number and the user's notification setting. Once the app has started
/// on its data root (`open`), their holders read them from `Library/Device/state.plist` there and
/// write each change to it at once (atomically, 0600 in folders of 0700). Until then, and in a
/// process that never opens it (a test of one component), the device keeps nothing: each holder
/// has only what it holds in memory, and no file is read or written.
///
/// A missing or damaged file, or a key that holds anything but an integer, reads as
/// nothing kept, and the holder's default applies.
class DeviceState {
public:
  /// Keeps the settings in the device's data under the current data root from now on, and reads
  /// that data (the app's start-up, once its data root is known).
  static void open();
  /// The integer kept under `key`; absent while the state is not open or nothing usable is kept.
  static std::optional<std::int64_t> integer(const std::string& key);
  /// Keeps `value` under `key`, written at once; does nothing while the state is not open.
  static void setInteger(const std::string& key, std::int64_t value);

  /// Keeps nothing again, as before `open` (tests).
  static void resetForTesting();
};

} // namespace platform
