#pragma once

#include <string_view>

namespace platform {

/// For tests of an end that meets a task that outlasts it: the environment may name one module
/// function ("Module.function") in VELNOR_HOLD_CALL. A call of it, once its task runs, writes
/// "velnor: holding Module.function" on standard error and then holds its queue's thread until
/// the process ends, as a long task would.
bool isHeldCall(std::string_view moduleName, std::string_view functionName);
/// Holds the calling thread until the process ends, after the note above.
[[noreturn]] void holdCall();

} // namespace platform
