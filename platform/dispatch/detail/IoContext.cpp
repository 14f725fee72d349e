/*
 * Keeps a process-wide list of every I/O context that make creates, so that shutDownAll can shut
 * each listed one down at the app's end.
 */
#include "platform/dispatch/detail/IoContext.h"

#include <mutex>
#include <utility>
#include <vector>

namespace platform::detail {
namespace {

struct Contexts {
  std::mutex mutex;
  std::vector<std::shared_ptr<IoContext>> all;
  bool shutDown = false;

  static Contexts& shared() {
    // Never destroyed, and neither are the contexts: I/O objects may outlive their queues.
    static auto* contexts = new Contexts();
    return *contexts;
  }
};

} // namespace

std::shared_ptr<IoContext> IoContext::make(int concurrencyHint) {
  auto context = std::make_shared<IoContext>(concurrencyHint);
  auto& contexts = Contexts::shared();
  std::lock_guard lock(contexts.mutex);
  contexts.all.push_back(context);
  return context;
}

void IoContext::shutDownAll() {
  std::vector<std::shared_ptr<IoContext>> all;
  {
    auto& contexts = Contexts::shared();
    std::lock_guard lock(contexts.mutex);
    // Only the first call goes on; a later one returns at once, so this path shuts each context's
    // services down at most once.
    if (std::exchange(contexts.shutDown, true))
      return;
    // The list is copied so the services are shut down without holding the lock that make takes.
    all = contexts.all;
  }
  for (const auto& context : all)
    context->shutDownServices();
}

} // namespace platform::detail
