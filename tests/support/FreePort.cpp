/*
 * Picks random loopback ports below the first port of the system's ephemeral range and returns the
 * first one a throwaway socket can bind, or 0 after 500 failed tries.
 */
#include "tests/support/FreePort.h"

#include <algorithm>
#include <arpa/inet.h>
#include <fstream>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

namespace velnor::testing {
namespace {

/// Whether a socket could be bound to 127.0.0.1:`port` just now.
bool isFree(std::uint16_t port) {
  int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0)
    return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool bound = ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(probe);
  return bound;
}

} // namespace

std::uint16_t freeLoopbackPort() {
  int ephemeralStart = 32768;
  if (std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range"); range)
    range >> ephemeralStart;
  // Only the first number of the range is read, and 32768 is used if the file can't be read; with
  // 32768, last is 32767 and, being over 12000, first is 10000, while smaller ranges draw from
  // 1024 up.
  const int last = std::clamp(ephemeralStart - 1, 2048, 65535);
  const int first = last > 12000 ? 10000 : 1024;
  thread_local std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> pick(first, last);
  for (int attempt = 0; attempt < 500; ++attempt) {
    const auto port = static_cast<std::uint16_t>(pick(random));
    if (isFree(port))
      return port;
  }
  return 0;
}

} // namespace velnor::testing
