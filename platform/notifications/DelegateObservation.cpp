/*
 * Ends an observation by clearing the valid flag the centre checks before each handler call, then
 * releasing this object's share of the state.
 */
#include "platform/notifications/DelegateObservation.h"

namespace platform {

DelegateObservation::~DelegateObservation() {
  invalidate();
}

DelegateObservation& DelegateObservation::operator=(DelegateObservation&& other) noexcept {
  if (this != &other) {
    invalidate();
    state_ = std::move(other.state_);
  }
  return *this;
}

void DelegateObservation::invalidate() {
  if (state_) {
    state_->valid = false;
    state_.reset();
  }
}

bool DelegateObservation::isValid() const {
  // A default-constructed or moved-from observation has no state and reports false.
  return state_ && state_->valid;
}

} // namespace platform
