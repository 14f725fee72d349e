/*
 * Reads one "Module.function" name from VELNOR_HOLD_CALL so callers can check a module call
 * against it. On a match, holdCall writes a note on standard error and stalls the calling thread
 * for good. The variable is read once, on first use, and cached for the whole process.
 */
#include "platform/modules/HeldCall.h"

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace platform {
namespace {

const std::string& chosenCall() {
  static const std::string chosen = [] {
    const char* text = std::getenv("VELNOR_HOLD_CALL");
    return std::string(text ? text : "");
  }();
  return chosen;
}

} // namespace

// Compares length, prefix, dot and suffix without building a string; for example, "Cam.take"
// matches module "Cam" and function "take" because 8 == 3 + 1 + 4. An unset variable never
// matches.
bool isHeldCall(std::string_view moduleName, std::string_view functionName) {
  const std::string_view chosen = chosenCall();
  return !chosen.empty() && chosen.size() == moduleName.size() + 1 + functionName.size() &&
         chosen.starts_with(moduleName) && chosen[moduleName.size()] == '.' &&
         chosen.ends_with(functionName);
}

void holdCall() {
  const std::string note = "velnor: holding " + chosenCall() + "\n";
  // A single write on the raw descriptor sends the note out unbuffered; its result is ignored.
  [[maybe_unused]] auto written = ::write(STDERR_FILENO, note.data(), note.size());
  // pause returns after each handled signal, so the loop calls it again and the function never
  // returns.
  for (;;)
    ::pause();
}

} // namespace platform
