#include "platform/foundation/UUID.h"

#include <random>

namespace platform {

UUID::UUID() {
  // All 122 random bits come from the system's random source: an engine seeded with one 32-bit
  // value would give only 2^32 different identifiers per thread across all devices.
  thread_local std::random_device device;
  for (std::size_t i = 0; i < bytes_.size(); i += 4) {
    const std::uint32_t word = device();
    for (std::size_t j = 0; j < 4; ++j)
      bytes_[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
  }
  bytes_[6] = static_cast<std::uint8_t>((bytes_[6] & 0x0F) | 0x40);
  bytes_[8] = static_cast<std::uint8_t>((bytes_[8] & 0x3F) | 0x80);
}

std::string UUID::uuidString() const {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10)
      text.push_back('-');
    text.push_back(kHex[bytes_[i] >> 4]);
    text.push_back(kHex[bytes_[i] & 0x0F]);
  }
  return text;
}

} // namespace platform
