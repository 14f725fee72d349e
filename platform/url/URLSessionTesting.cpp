/*
 * Holds one process-wide hook behind a mutex. Tests set or clear it, and the connection pool calls
 * it with a kept connection's socket.
 */
#include "platform/url/URLSessionTesting.h"

#include <mutex>
#include <utility>

namespace platform {

namespace {

struct Seam {
  std::mutex mutex;
  URLSessionTesting::KeptConnectionHook keptConnectionHook;
};

Seam& testSeam() {
  static Seam seam;
  return seam;
}

} // namespace

void URLSessionTesting::afterKeptConnectionCheck(KeptConnectionHook hook) {
  auto& seam = testSeam();
  std::lock_guard lock(seam.mutex);
  seam.keptConnectionHook = std::move(hook);
}

void URLSessionTesting::reset() {
  afterKeptConnectionCheck(nullptr);
}

void URLSessionTesting::keptConnectionChecked(int socket) {
  KeptConnectionHook hook;
  {
    auto& seam = testSeam();
    std::lock_guard lock(seam.mutex);
    // The hook is copied under the lock and called after the lock is released. A hook that
    // replaces itself therefore cannot deadlock, and a concurrent reset cannot destroy it
    // mid-call.
    hook = seam.keptConnectionHook;
  }
  if (hook)
    hook(socket);
}

} // namespace platform
