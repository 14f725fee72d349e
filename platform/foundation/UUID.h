#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace platform {

/// A random (version 4) UUID; its text is the 36-character upper-case form.
class UUID {
public:
  UUID();
  explicit UUID(std::array<std::uint8_t, 16> bytes) : bytes_(bytes) {}

  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
  std::string uuidString() const;

  friend bool operator==(const UUID&, const UUID&) = default;
  friend auto operator<=>(const UUID&, const UUID&) = default;

private:
  std::array<std::uint8_t, 16> bytes_{};
};

} // namespace platform
