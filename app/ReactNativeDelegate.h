#pragma once

#include "platform/modules/ReactNativeDelegateBase.h"

namespace velnor {

/// The JavaScript host's delegate: the bundle always comes from where the bundle-URL provider
/// points (the development server), never from the app package.
class ReactNativeDelegate : public platform::ReactNativeDelegateBase {
public:
  /// The development tooling's virtual entry module.
  static constexpr const char* kBundleRoot = ".virtual-entry";

  std::optional<std::string> sourceURL(const platform::Bridge& bridge) override;
  std::optional<std::string> bundleURL() override;
};

} // namespace velnor
