#pragma once

#include "ombrix-sdk/ForwardedCallbacks.h"
#include "platform/notifications/UserNotificationCenter.h"
#include "platform/notifications/UserNotificationCenterDelegate.h"

#include <memory>
#include <mutex>

namespace ombrix {

class OmbrixManager;

/// Sits in the notification centre's delegate slot for the whole process while automatic tracking
/// is on: reports every foreground presentation and every response to the manager (received,
/// clicked, opened) and then hands the callback to the delegate it wraps, so that a component that
/// had set its own delegate keeps working behind it. It implements the two callbacks only.
///
/// A component that takes the slot after the proxy commonly keeps the slot's previous holder (the
/// proxy) and passes every callback on to it, while the proxy, back in the slot, wraps that
/// component: the chain leads back to the proxy. So the proxy marks each delivery it passes on
/// until the call has returned and the completion it handed along has been called or let go
/// (`ForwardedCallbacks`); a callback for a marked delivery came back through the chain. The
/// manager has had it and so has the wrapped delegate, so the proxy ends the chain there as it
/// does with nothing wrapped: it presents with banner, sound and badge, or completes the response.
/// Every report, every delegate in the chain and every completion thus gets each callback once.
///
/// Installed and removed by `install()` and `uninstall()` (the manager's enable and disable of
/// automatic tracking). While installed, an observation of the slot puts the proxy back whenever
/// another component replaces it, wrapping the newcomer instead.
class OmbrixNotificationProxy final : public platform::UserNotificationCenterDelegate,
                                      public platform::UserNotificationCenterDelegate::WillPresent,
                                      public platform::UserNotificationCenterDelegate::DidReceive {
public:
  /// A proxy that wraps `original` (held weakly; may be empty) and reports to `manager` (held
  /// weakly: once it is gone, callbacks are only passed on).
  OmbrixNotificationProxy(std::weak_ptr<platform::UserNotificationCenterDelegate> original,
                          std::weak_ptr<OmbrixManager> manager);

  /// The wrapped delegate, or nullptr when there is none or it has gone away.
  [[nodiscard]] std::shared_ptr<platform::UserNotificationCenterDelegate> original() const;
  void setOriginal(const std::weak_ptr<platform::UserNotificationCenterDelegate>& original);

  /// Reports the notification as received, then lets the wrapped delegate choose the
  /// presentation, or presents it with banner, sound and badge.
  void willPresentNotification(platform::UserNotificationCenter& center,
                               const platform::Notification& notification,
                               PresentationCompletion completion) override;
  /// Reports received and clicked (and opened, for the default action), then passes the response
  /// on, or calls the completion itself.
  void didReceiveNotificationResponse(platform::UserNotificationCenter& center,
                                      const platform::NotificationResponse& response,
                                      ResponseCompletion completion) override;

  /// Installs a proxy reporting to `manager` in `center`'s slot, unless `manager` is passive or a
  /// proxy holds the slot already; starts watching the slot.
  static void install(OmbrixManager& manager, platform::UserNotificationCenter& center);
  /// Stops watching the slot and gives it back to the installed proxy's wrapped delegate (left
  /// untouched when no proxy is installed).
  static void uninstall(platform::UserNotificationCenter& center);
  /// The installed proxy, or nullptr.
  [[nodiscard]] static std::shared_ptr<OmbrixNotificationProxy> installed();

private:
  [[nodiscard]] std::shared_ptr<OmbrixManager> manager() const;

  mutable std::mutex originalMutex_;
  std::weak_ptr<platform::UserNotificationCenterDelegate> original_;
  const std::weak_ptr<OmbrixManager> manager_;
  ForwardedCallbacks forwardedPresentations_;
  ForwardedCallbacks forwardedResponses_;
};

} // namespace ombrix
