// Blocks SIGINT and SIGTERM as the program is loaded, before any static constructor runs, so
// that a signal that comes during start-up waits for the app's watcher instead of ending the
// process with the signal's status. Only a signal that comes while the system is still loading
// the program (exec and the dynamic loader) ends it as it ends any process. Linked into the app's
// program only: a test program keeps the default dispositions.
#include <csignal>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

void blockTerminationSignalsAtLoad(int /*argc*/, char** /*argv*/, char** /*envp*/) {
  // The system call itself, with the kernel's signal set: sanitizer runtimes may not have set up
  // their wrappers of the library calls yet when this runs.
  const unsigned long set = (1UL << (SIGINT - 1)) | (1UL << (SIGTERM - 1));
  ::syscall(SYS_rt_sigprocmask, SIG_BLOCK, &set, nullptr, sizeof set);
}

// Entries of .preinit_array run before the program's and its libraries' constructors.
[[gnu::used, gnu::section(".preinit_array")]] void (*const blockAtLoad)(int, char**, char**) =
    blockTerminationSignalsAtLoad;

} // namespace
