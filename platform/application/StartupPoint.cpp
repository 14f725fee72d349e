#include "platform/application/StartupPoint.h"

#include "platform/dispatch/DispatchShutdown.h"

#include <csignal>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace platform {

void reachStartupPoint(std::string_view name) {
  static const std::string chosen = [] {
    const char* text = std::getenv("VELNOR_END_AT_STARTUP_POINT");
    return std::string(text ? text : "");
  }();
  if (chosen.empty() || chosen != name)
    return;
  // The signal goes the way any other does: to the watcher, which begins the end.
  ::kill(::getpid(), SIGTERM);
  DispatchShutdown::waitUntilEnding();
}

} // namespace platform
