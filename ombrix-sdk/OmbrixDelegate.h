#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

#include <cstdint>
#include <optional>
#include <string>

namespace ombrix {

class OmbrixManager;

/// How the push client reports to its client. The manager holds its delegate weakly and calls
/// each operation on the thread on which the triggering event reached it.
///
/// The three required operations are pure virtual. Each optional operation is an interface of its
/// own, nested below: a delegate implements one by deriving from it as well, and the manager sends
/// it only to delegates that do (`implementation<Operation>()`). A delegate that derives from none
/// receives only the required operations.
///
///   class Bridge : public OmbrixDelegate, public OmbrixDelegate::DidClickNotification { ... };
class OmbrixDelegate {
public:
  virtual ~OmbrixDelegate() = default;

  // Required.

  /// The device was registered with the push service under `token` (lower-case hex).
  virtual void didRegisterWithToken(OmbrixManager& manager, const std::string& token) = 0;
  /// A notification was received, tapped or delivered to the application.
  virtual void didReceiveNotification(OmbrixManager& manager,
                                      const platform::Dictionary& userInfo) = 0;
  /// A registration or device-information update failed.
  virtual void didFailWithError(OmbrixManager& manager, const platform::Error& error) = 0;

  // Optional, one interface each.

  class DidUpdateDeviceInfo {
  public:
    virtual ~DidUpdateDeviceInfo() = default;
    virtual void didUpdateDeviceInfo(OmbrixManager& manager) = 0;
  };

  class DidChangePermissionStatus {
  public:
    virtual ~DidChangePermissionStatus() = default;
    virtual void didChangePermissionStatus(OmbrixManager& manager, std::int64_t status) = 0;
  };

  class DidClickNotification {
  public:
    virtual ~DidClickNotification() = default;
    virtual void didClickNotification(OmbrixManager& manager,
                                      const platform::Dictionary& userInfo) = 0;
  };

  class DidOpenNotification {
  public:
    virtual ~DidOpenNotification() = default;
    virtual void didOpenNotification(OmbrixManager& manager,
                                     const platform::Dictionary& userInfo) = 0;
  };

  class GatewayDidOpen {
  public:
    virtual ~GatewayDidOpen() = default;
    virtual void gatewayDidOpen(OmbrixManager& manager) = 0;
  };

  class GatewayDidClose {
  public:
    virtual ~GatewayDidClose() = default;
    virtual void gatewayDidClose(OmbrixManager& manager, std::int64_t code,
                                 const std::optional<std::string>& reason) = 0;
  };

  class GatewayDidFail {
  public:
    virtual ~GatewayDidFail() = default;
    virtual void gatewayDidFailWithError(OmbrixManager& manager, const platform::Error& error) = 0;
  };

  /// This delegate's implementation of the optional `Operation`, or nullptr when it has none.
  template <class Operation> Operation* implementation() { return dynamic_cast<Operation*>(this); }

  /// Whether this delegate implements the optional `Operation`.
  template <class Operation> bool implements() const {
    return dynamic_cast<const Operation*>(this) != nullptr;
  }
};

} // namespace ombrix
