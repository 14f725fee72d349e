#include "platform/application/TerminationSignals.h"

#include "platform/application/ApplicationMain.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/PlatformThread.h"
#include "platform/foundation/FileDescriptor.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <future>
#include <memory>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <system_error>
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
  // the watcher: the default disposition keeps it pending while it is blocked.
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGTERM, SIG_DFL);
}

void watchTerminationSignals(std::chrono::milliseconds grace) {
  // The watcher waits for a signal or for the end to stop it, whichever comes first; after a
  // signal it waits out the grace period the same way. Both waits end when the end stops it.
  const sigset_t set = terminationSignals();
  auto signals = std::make_shared<FileDescriptor>(::signalfd(-1, &set, SFD_CLOEXEC));
  auto stop = std::make_shared<FileDescriptor>(::eventfd(0, EFD_CLOEXEC));
  if (signals->get() < 0 || stop->get() < 0)
    throw std::system_error(errno, std::generic_category(), "watching termination signals");
  PlatformThread::start(
      "velnor-signals",
      [grace, signals, stop] {
        std::array<pollfd, 2> waits{pollfd{signals->get(), POLLIN, 0},
                                    pollfd{stop->get(), POLLIN, 0}};
        while (::poll(waits.data(), waits.size(), -1) < 0 && errno == EINTR) {
        }
        if ((waits[1].revents & POLLIN) != 0)
          return; // the app ended in order before any signal came
        terminateApplication();
        // The orderly end stops this wait before it is over, unless the main queue never gets
        // to the end.
        pollfd stopped{stop->get(), POLLIN, 0};
        const auto deadline = std::chrono::steady_clock::now() + grace;
        for (;;) {
          const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
              deadline - std::chrono::steady_clock::now());
          if (left.count() <= 0)
            break;
          const int ready = ::poll(&stopped, 1, static_cast<int>(left.count()));
          if (ready > 0)
            return;
        }
        endWithoutOrderlyTermination(grace);
      },
      [stop] {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(stop->get(), &one, sizeof one);
      });
}

} // namespace platform
