/*
 * The bridge's own bundle URL wins; otherwise the shared bundle-URL provider resolves kBundleRoot.
 */
#include "app/ReactNativeDelegate.h"

#include "platform/modules/BundleURLProvider.h"

namespace velnor {

std::optional<std::string> ReactNativeDelegate::sourceURL(const platform::Bridge& bridge) {
  if (bridge.bundleURL)
    return bridge.bundleURL;
  return bundleURL();
}

std::optional<std::string> ReactNativeDelegate::bundleURL() {
  return platform::BundleURLProvider::sharedSettings().jsBundleURL(kBundleRoot);
}

} // namespace velnor
