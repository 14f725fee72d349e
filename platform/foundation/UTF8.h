#pragma once

#include <string_view>

namespace platform {

/// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or truncated sequences),
/// as the platform's string decoding requires.
bool isValidUTF8(std::string_view bytes);

} // namespace platform
