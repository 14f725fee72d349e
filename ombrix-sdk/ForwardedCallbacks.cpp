/*
 * Marks deliveries in a shared multiset of (request identifier, date) pairs, guarded by one mutex.
 * `mark` inserts an entry and returns a handle whose last copy erases exactly that entry.
 * `contains` looks the delivery up by value. Because the set is a multiset, two overlapping marks
 * of one delivery each own an entry, so the delivery stays marked until both are released.
 */
#include "ombrix-sdk/ForwardedCallbacks.h"

namespace ombrix {

ForwardedCallbacks::ForwardedCallbacks() : deliveries_(std::make_shared<Deliveries>()) {}

ForwardedCallbacks::Delivery
ForwardedCallbacks::deliveryOf(const platform::Notification& notification) {
  // The date, in seconds since 1970, is part of the key, so a request identifier delivered again
  // at another time is a different delivery.
  return {notification.request.identifier, notification.date.secondsSince1970};
}

ForwardedCallbacks::Mark ForwardedCallbacks::mark(const platform::Notification& notification) {
  /// Takes the delivery's entry out again when the last copy of the mark goes.
  struct Entry {
    // The entry keeps its own share of the set, so the erase stays valid after the
    // `ForwardedCallbacks` itself is destroyed.
    Entry(std::shared_ptr<Deliveries> deliveries, std::multiset<Delivery>::iterator position)
        : deliveries(std::move(deliveries)), position(position) {}
    // Copying is deleted because two copies would erase the same iterator twice.
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    ~Entry() {
      std::lock_guard lock(deliveries->mutex);
      deliveries->marked.erase(position);
    }
    const std::shared_ptr<Deliveries> deliveries;
    const std::multiset<Delivery>::iterator position;
  };
  std::lock_guard lock(deliveries_->mutex);
  auto position = deliveries_->marked.insert(deliveryOf(notification));
  // The conversion to `Mark` keeps `Entry`'s destructor, so it still runs when the last copy goes.
  return std::make_shared<const Entry>(deliveries_, position);
}

bool ForwardedCallbacks::contains(const platform::Notification& notification) const {
  std::lock_guard lock(deliveries_->mutex);
  return deliveries_->marked.contains(deliveryOf(notification));
}

} // namespace ombrix
