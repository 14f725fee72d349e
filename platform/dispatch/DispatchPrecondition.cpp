/*
 * Prints the caller's place and the expected queue's label to standard error when a dispatch
 * precondition fails, then ends the process.
 */
#include "platform/dispatch/DispatchPrecondition.h"

#include <cstdio>
#include <cstdlib>

namespace platform::detail {

void failDispatchPrecondition(const DispatchQueue& expected, const boost::source_location& where) {
  std::fprintf(stderr, "dispatch precondition failed: %s:%u (%s) must run on queue \"%s\"\n",
               where.file_name(), static_cast<unsigned>(where.line()), where.function_name(),
               expected.label().c_str());
  // abort does not flush stdio streams, so the message is flushed first.
  std::fflush(stderr);
  std::abort();
}

} // namespace platform::detail
