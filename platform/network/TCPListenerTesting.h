#pragma once

#include "platform/network/TCPListener.h"

#include <memory>
#include <optional>

namespace platform {

/// Test seam of the listener stand-in: listener behaviour that a loopback socket does not
/// produce on demand. Settings apply to listeners created or started afterwards, process-wide,
/// until `reset`.
class TCPListenerTesting {
public:
  /// Makes `TCPListener::create` throw `error`; absent restores normal creation.
  static void failCreation(std::optional<Error> error);
  /// Started listeners report setup and then nothing on their own: they bind nothing and never
  /// become ready until a test `report`s a state.
  static void holdStart(bool hold);
  /// The listener started most recently, while it exists.
  static std::shared_ptr<TCPListener> lastStarted();
  /// Delivers `state` through `listener`'s state handler on its queue as the network would
  /// report it. Failed and cancelled stop the listener; ready on a held listener makes it listen
  /// for real (and fail if it cannot); waiting changes nothing but the state.
  static void report(const std::shared_ptr<TCPListener>& listener, ListenerState state,
                     std::optional<Error> error = std::nullopt);
  static void reset();
};

} // namespace platform
