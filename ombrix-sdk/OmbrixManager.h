#pragma once

#include <string_view>

namespace ombrix {

/// The push client's facade. For now it carries the client's version text, which the persistence
/// component records and the HTTPS client sends in its User-Agent.
class OmbrixManager {
public:
  static constexpr std::string_view sdkVersion = "1.4.0";
};

} // namespace ombrix
