#pragma once

#include "platform/notifications/Notification.h"

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace ombrix {

/// The deliveries for which a notification-centre proxy has passed one kind of callback on to the
/// delegate it wraps and which are still on their way there. A delivery is the notification's
/// request identifier together with its date, so that a request delivered again later is a new
/// delivery.
///
/// A delivery is marked while any copy of the mark that `mark()` returns lives; the proxy keeps
/// one copy for the time of the pass-on call and one inside the completion it hands along, until
/// that completion is called or let go.
class ForwardedCallbacks {
public:
  using Mark = std::shared_ptr<const void>;

  ForwardedCallbacks();

  /// Marks `notification`'s delivery until every copy of the result is gone.
  [[nodiscard]] Mark mark(const platform::Notification& notification);
  /// Whether `notification`'s delivery is marked.
  [[nodiscard]] bool contains(const platform::Notification& notification) const;

private:
  using Delivery = std::pair<std::string, double>;
  struct Deliveries {
    std::mutex mutex;
    std::multiset<Delivery> marked;
  };
  static Delivery deliveryOf(const platform::Notification& notification);

  // Shared with the marks, which may outlive the proxy inside a completion someone keeps.
  std::shared_ptr<Deliveries> deliveries_;
};

} // namespace ombrix
