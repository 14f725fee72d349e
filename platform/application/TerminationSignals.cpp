#include "platform/application/TerminationSignals.h"

#include "platform/application/ApplicationMain.h"
#include "platform/dispatch/PlatformThread.h"
#include "platform/foundation/FileDescriptor.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <memory>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <system_error>
#include <unistd.h>

namespace platform {
namespace {

sigset_t terminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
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

void watchTerminationSignals() {
  // The watcher waits for a signal or for the end to stop it, whichever comes first.
  const sigset_t set = terminationSignals();
  auto signals = std::make_shared<FileDescriptor>(::signalfd(-1, &set, SFD_CLOEXEC));
  auto stop = std::make_shared<FileDescriptor>(::eventfd(0, EFD_CLOEXEC));
  if (signals->get() < 0 || stop->get() < 0)
    throw std::system_error(errno, std::generic_category(), "watching termination signals");
  PlatformThread::start(
      "velnor-signals",
      [signals, stop] {
        std::array<pollfd, 2> waits{pollfd{signals->get(), POLLIN, 0},
                                    pollfd{stop->get(), POLLIN, 0}};
        while (::poll(waits.data(), waits.size(), -1) < 0 && errno == EINTR) {
        }
        if ((waits[1].revents & POLLIN) != 0)
          return; // the app's end began otherwise and stops the watcher
        terminateApplication();
      },
      [stop] {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(stop->get(), &one, sizeof one);
      });
}

} // namespace platform
