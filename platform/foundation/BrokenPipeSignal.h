#pragma once

namespace platform {

/// Makes writes to a socket or pipe whose peer has gone fail with EPIPE instead of raising
/// SIGPIPE, whose default action ends the process. Process-wide and idempotent.
///
/// The device never raises the signal for its sockets: a client that hangs up only ends that
/// connection. Linux raises it for every write without MSG_NOSIGNAL, and some writes cannot
/// carry that flag (`sendfile`, OpenSSL or another library writing to a socket it was handed,
/// a pipe), so the stand-in ignores the signal once for the whole process rather than per call.
/// Application main does it before anything else starts, and each stand-in that opens
/// connections does it too, so that tests, tools and benchmarks that use a stand-in without
/// application main are covered as well. Nothing here installs a handler: the signal is simply
/// ignored, which child processes inherit across `exec` as usual.
void ignoreBrokenPipeSignal();

} // namespace platform
