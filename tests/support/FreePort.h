#pragma once

#include <cstdint>

namespace velnor::testing {

/// A loopback port that nothing was bound to a moment ago, for a test server to listen on; 0 when
/// none was found. It lies below the range the system hands out for outgoing connections and for
/// binding port 0, so that the client sockets and fake servers of tests running at the same time
/// do not take it before the test binds it.
std::uint16_t freeLoopbackPort();

} // namespace velnor::testing
