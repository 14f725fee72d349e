#pragma once

#include "platform/application/ApplicationDelegate.h"

#include <memory>
#include <vector>

namespace platform {

/// An object that receives the application delegate's callbacks after the framework's
/// application-delegate base has received them. Every callback is optional.
class AppDelegateSubscriber : public ApplicationDelegate {
public:
  ~AppDelegateSubscriber() override = default;
};

/// The subscribers the framework's loader registered, in registration order.
class AppDelegateSubscriberRepository {
public:
  static void registerSubscriber(std::shared_ptr<AppDelegateSubscriber> subscriber);
  static std::vector<std::shared_ptr<AppDelegateSubscriber>> subscribers();
};

} // namespace platform
