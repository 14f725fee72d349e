#include "platform/application/TerminationSignals.h"

#include "platform/application/ApplicationMain.h"
#include "platform/defaults/UserDefaults.h"

#include <csignal>
#include <future>
#include <memory>
#include <pthread.h>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace platform {
namespace {

// The orderly end waits twice for work in flight; it must be over well before the watcher ends
// the process.
static_assert(2 * kTerminationSettleTime < kTerminationGracePeriod);

sigset_t terminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

/// The last resort when the orderly end did not come: no locks of the app are taken here, since
/// the thread that holds them may be the one that is stuck.
[[noreturn]] void endWithoutOrderlyTermination(std::chrono::milliseconds grace) {
  const std::string note =
      "velnor: the app did not end within " + std::to_string(grace.count()) +
      " ms of the signal (its main queue is busy); exiting without will-terminate, module "
      "destruction or the answers not yet written\n";
  [[maybe_unused]] auto written = ::write(STDERR_FILENO, note.data(), note.size());
  // The defaults are flushed on a thread of their own, so that a stuck store cannot hold the
  // exit up.
  auto flushed = std::make_shared<std::promise<void>>();
  auto done = flushed->get_future();
  std::thread([flushed] {
    UserDefaults::flushAll();
    flushed->set_value();
  }).detach();
  done.wait_for(std::chrono::seconds(1));
  // The system call itself: a wrapped `_exit` (sanitizers flush standard I/O there) could wait
  // for the stream lock that the stuck thread holds.
  ::syscall(SYS_exit_group, 0);
  ::_exit(0);
}

} // namespace

void blockTerminationSignals() {
  const sigset_t set = terminationSignals();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // A signal ignored by whoever started the app would be discarded instead of waiting for
  // `sigwait`: the default disposition keeps it pending while it is blocked.
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGTERM, SIG_DFL);
}

void watchTerminationSignals(std::chrono::milliseconds grace) {
  std::thread([grace] {
    const sigset_t set = terminationSignals();
    int number = 0;
    while (::sigwait(&set, &number) != 0) {
    }
    terminateApplication();
    // The orderly end exits the process before this sleep is over, unless the main queue never
    // gets to it.
    std::this_thread::sleep_for(grace);
    endWithoutOrderlyTermination(grace);
  }).detach();
}

} // namespace platform
