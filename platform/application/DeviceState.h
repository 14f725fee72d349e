#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

/// The settings the simulated device keeps for the application across launches, besides its
/// identity: the icon badge number and the user's notification setting. Once the app has started
/// on its data root (`open`), the state holds them: each is read from
/// `Library/Device/state.plist` there once, and each change is held in memory and written through
/// the defaults store of that file (durable at once, the file itself written shortly after and at
/// exit; 0600 in folders of 0700). Until then, and in a process that never opens it (a test of
/// one component), the device keeps nothing: each holder has only what it holds in memory, and no
/// file is read or written.
///
/// A missing or damaged file, or a key that holds anything but an integer, reads as
/// nothing kept, and the holder's default applies.
class DeviceState {
public:
  /// Keeps the settings in the device's data under the current data root from now on (the app's
  /// start-up, once its data root is known).
  static void open();
  /// The integer kept under `key` (read from the data at the first ask); absent while the state
  /// is not open or nothing usable is kept.
  static std::optional<std::int64_t> integer(const std::string& key);
  /// Keeps `value` under `key` and writes it through; false (nothing kept) while the state is not
  /// open, when the caller holds the value itself.
  static bool setInteger(const std::string& key, std::int64_t value);

  /// Keeps nothing again, as before `open` (tests).
  static void resetForTesting();
};

} // namespace platform
