#pragma once

#include <string_view>

namespace platform {

/// A point of the app's start-up where its end may begin: `launch` (before the application
/// delegate is launched), `host-started` (the JavaScript host announced itself), `host-reading`
/// (its reader runs), `active` (before the app becomes active).
///
/// For tests of an end that comes during start-up: when the environment names this point in
/// VELNOR_END_AT_STARTUP_POINT, the app sends itself SIGTERM here and holds start-up until its end
/// has begun. Otherwise it does nothing.
void reachStartupPoint(std::string_view name);

} // namespace platform
