#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

/// The current device. The system version and the model are simulated (the console's `device`
/// command changes them); the vendor identifier is kept in the device's data, so it stays the same
/// across launches.
class Device {
public:
  static Device& current();

  std::string systemVersion() const;
  void setSystemVersion(std::string version);
  /// Whether the system version is `major`.`minor` or later; the version's leading numbers count
  /// ("17.5.1" is 17.5), a part that is not a number counts as 0.
  bool systemVersionAtLeast(int major, int minor = 0) const;
  /// The generic model name ("iPhone", "iPad").
  std::string model() const;
  void setModel(std::string model);
  /// The vendor identifier's upper-case UUID text; absent when the device has none to give.
  std::optional<std::string> identifierForVendor() const;

  /// `uname`'s machine field ("x86_64" on this machine); false when `uname` fails.
  static bool machine(std::string& machine);
  /// Physical memory in bytes.
  static std::uint64_t physicalMemory();
  /// The process's resident size in bytes; absent when it cannot be read.
  static std::optional<std::uint64_t> residentSize();

  /// Forgets the simulated values so the next read starts from the defaults (tests).
  void resetForTesting();

private:
  Device() = default;
};

} // namespace platform
