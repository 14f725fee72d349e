#pragma once

#include "platform/notifications/Notification.h"
#include "platform/notifications/NotificationOptions.h"

#include <functional>
#include <string>

namespace platform {

class UserNotificationCenter;

/// The notification centre's delegate. Both callbacks are optional, and each is an interface of
/// its own: a delegate implements one by deriving from it as well, and the centre (or a delegate
/// that passes callbacks on) sends it only to delegates that do (`implementation<Callback>()`).
///
///   class Tracker : public UserNotificationCenterDelegate,
///                   public UserNotificationCenterDelegate::WillPresent { ... };
///
/// The system calls both on the main thread. Each completion must be called once; it may be
/// called later and from any thread.
class UserNotificationCenterDelegate {
public:
  using PresentationCompletion = std::function<void(PresentationOptions)>;
  using ResponseCompletion = std::function<void()>;

  virtual ~UserNotificationCenterDelegate() = default;

  /// A notification arrives while the application is in the foreground: the delegate chooses
  /// how it is presented. A delegate without this callback gets no presentation at all.
  class WillPresent {
  public:
    virtual ~WillPresent() = default;
    virtual void willPresentNotification(UserNotificationCenter& center,
                                         const Notification& notification,
                                         PresentationCompletion completion) = 0;
  };

  /// The user responded to a notification (opened it, dismissed it or chose an action).
  class DidReceive {
  public:
    virtual ~DidReceive() = default;
    virtual void didReceiveNotificationResponse(UserNotificationCenter& center,
                                                const NotificationResponse& response,
                                                ResponseCompletion completion) = 0;
  };

  /// This delegate's implementation of the optional `Callback`, or nullptr when it has none.
  template <class Callback> Callback* implementation() { return dynamic_cast<Callback*>(this); }

  /// Whether this delegate implements the optional `Callback`.
  template <class Callback> bool implements() const {
    return dynamic_cast<const Callback*>(this) != nullptr;
  }

  /// The delegate's runtime class name without its namespaces ("ConsoleNotificationDelegate").
  std::string className() const;
};

} // namespace platform
