#pragma once

#include <cstdint>
#include <string>

namespace platform {

/// How a TCP listener is set up: the local endpoint it requires and whether that endpoint may be
/// reused while earlier connections on it linger.
struct ListenerParameters {
  std::string requiredLocalHost = "127.0.0.1";
  /// 0 lets the system choose a free port.
  std::uint16_t requiredLocalPort = 0;
  bool allowLocalEndpointReuse = false;
};

} // namespace platform
