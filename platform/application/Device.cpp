/*
 * Serves the simulated device's readings. The system version and model are process-wide optionals
 * behind one mutex, falling back to fixed defaults; the vendor identifier is kept through
 * DeviceIdentity; machine, memory and resident size come from uname, sysconf and /proc.
 */
#include "platform/application/Device.h"

#include "platform/application/DeviceIdentity.h"
#include "platform/foundation/UUID.h"

#include <array>
#include <charconv>
#include <fstream>
#include <mutex>
#include <sys/utsname.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr const char* kDefaultSystemVersion = "17.5";
constexpr const char* kDefaultModel = "iPhone";
constexpr const char* kVendorIdentifierKey = "identifierForVendor";

std::mutex deviceMutex;
std::optional<std::string> simulatedSystemVersion;
std::optional<std::string> simulatedModel;

} // namespace

Device& Device::current() {
  static Device device;
  return device;
}

std::string Device::systemVersion() const {
  std::lock_guard lock(deviceMutex);
  return simulatedSystemVersion.value_or(kDefaultSystemVersion);
}

void Device::setSystemVersion(std::string version) {
  std::lock_guard lock(deviceMutex);
  simulatedSystemVersion = std::move(version);
}

// Parses at most the first two dot-separated parts. "17.5.1" gives {17, 5}, and the loop stops
// after two parts; "17" gives {17, 0}; "abc.2" gives {0, 2}. Against (17, 4), version 17.5 has an
// equal major, so 5 >= 4 answers true.
bool Device::systemVersionAtLeast(int major, int minor) const {
  auto version = systemVersion();
  std::array<int, 2> parts{};
  std::size_t position = 0;
  for (auto& part : parts) {
    auto end = version.find('.', position);
    auto text = version.substr(position, end == std::string::npos ? end : end - position);
    int value = 0;
    auto [rest, problem] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A part counts only if from_chars consumes its whole text, so "5a" or an empty part counts as
    // 0.
    part = problem == std::errc() && rest == text.data() + text.size() ? value : 0;
    if (end == std::string::npos)
      break;
    position = end + 1;
  }
  return parts[0] != major ? parts[0] > major : parts[1] >= minor;
}

std::string Device::model() const {
  std::lock_guard lock(deviceMutex);
  return simulatedModel.value_or(kDefaultModel);
}

void Device::setModel(std::string model) {
  std::lock_guard lock(deviceMutex);
  simulatedModel = std::move(model);
}

std::optional<std::string> Device::identifierForVendor() const {
  std::lock_guard lock(deviceMutex);
  // The mutex is held across the read and the write, so two first callers cannot each make and
  // store a different UUID. A stored value is reused only if it is text of UUID length 36.
  if (auto stored = DeviceIdentity::get(kVendorIdentifierKey))
    if (const auto* text = stored->asText(); text && text->size() == 36)
      return *text;
  auto identifier = UUID().uuidString();
  DeviceIdentity::set(kVendorIdentifierKey, identifier);
  return identifier;
}

bool Device::machine(std::string& machine) {
  struct utsname name {};
  if (::uname(&name) != 0)
    return false;
  machine = name.machine;
  return true;
}

std::uint64_t Device::physicalMemory() {
  long pages = ::sysconf(_SC_PHYS_PAGES);
  long pageSize = ::sysconf(_SC_PAGESIZE);
  // sysconf gives -1 when a value is unavailable, so a non-positive result yields 0 instead of a
  // wrapped product.
  if (pages <= 0 || pageSize <= 0)
    return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

std::optional<std::uint64_t> Device::residentSize() {
  // The second field of /proc/self/statm is the resident set in pages.
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size = 0;
  std::uint64_t resident = 0;
  if (!(statm >> size >> resident))
    return std::nullopt;
  long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pageSize <= 0)
    return std::nullopt;
  return resident * static_cast<std::uint64_t>(pageSize);
}

void Device::resetForTesting() {
  std::lock_guard lock(deviceMutex);
  simulatedSystemVersion.reset();
  simulatedModel.reset();
}

} // namespace platform
