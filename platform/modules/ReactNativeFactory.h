#pragma once

#include "platform/modules/JavaScriptHost.h"
#include "platform/modules/ReactNativeDelegateBase.h"

#include <memory>
#include <optional>

namespace platform {

/// The framework's host factory: made with a host delegate, it starts the JavaScript host in a
/// window with the bundle its delegate points at and the modules of the registry.
class ReactNativeFactory {
public:
  explicit ReactNativeFactory(std::shared_ptr<ReactNativeDelegateBase> delegate);

  const std::shared_ptr<ReactNativeDelegateBase>& delegate() const { return delegate_; }

  void startReactNative(const std::string& moduleName, const std::shared_ptr<Window>& window,
                        const std::optional<Dictionary>& initialProperties,
                        const std::optional<Dictionary>& launchOptions);

  /// The last start request of this factory (what the host was given).
  const std::optional<HostStartRequest>& lastStart() const { return lastStart_; }

private:
  std::shared_ptr<ReactNativeDelegateBase> delegate_;
  std::shared_ptr<JavaScriptHost> host_;
  std::optional<HostStartRequest> lastStart_;
};

} // namespace platform
