#pragma once

#include "platform/application/Window.h"

#include <memory>
#include <string>

namespace platform {

class ReactNativeFactory;

/// What the scene-delegate base needs of the application delegate: the window to fill, the host
/// factory to start the JavaScript host with, and the component name.
class HostFactoryProvider {
public:
  virtual ~HostFactoryProvider() = default;
  virtual std::shared_ptr<Window> providerWindow() const = 0;
  virtual void setProviderWindow(std::shared_ptr<Window> window) = 0;
  virtual std::shared_ptr<ReactNativeFactory> hostFactory() const = 0;
  /// The JavaScript component the host starts with.
  virtual std::string moduleName() const { return "main"; }
};

} // namespace platform
