#pragma once

#include "tests/support/TestPKI.h"

#include <cstdint>
#include <memory>
#include <string>

namespace velnor::testing {

/// The push service's front door for end-to-end tests: one TLS endpoint on 127.0.0.1, as the
/// app sees the service, in front of the fake push service and the fake gateway (both plain, on
/// ports of their own). Each connection is routed by the target of its first request: "/ws..."
/// to the gateway, everything else to the push service; from then on its bytes are relayed both
/// ways unchanged until either side ends.
///
/// Taking the front down closes its listening socket and every relayed connection, so the app
/// meets a refused connection as with a service that is down; bringing it up listens on the
/// same port again.
class PushServiceFront {
public:
  PushServiceFront(const ServerIdentity& identity, std::uint16_t pushServicePort,
                   std::uint16_t gatewayPort);
  ~PushServiceFront();
  PushServiceFront(const PushServiceFront&) = delete;
  PushServiceFront& operator=(const PushServiceFront&) = delete;

  std::uint16_t port() const;
  /// "https://127.0.0.1:<port>/api/v1".
  std::string baseURL() const;

  /// Returns once the front refuses connections and has ended the relayed ones.
  void takeDown();
  /// Returns once the front listens again on the same port.
  void bringUp();
  /// How connections accepted from now on end when their backend ends: with a TLS close (the
  /// default), or, as many servers do, with the TCP connection alone.
  void endWithCloseNotify(bool closeNotify);

  class Impl;

private:
  std::unique_ptr<Impl> impl_;
};

} // namespace velnor::testing
