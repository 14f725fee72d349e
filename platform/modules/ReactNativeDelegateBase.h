#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

/// The JavaScript host's bridge object as its delegate sees it: it may carry a bundle URL of its
/// own.
struct Bridge {
  std::optional<std::string> bundleURL;
};

/// The JavaScript host's generated list of its own native modules and components.
class DependencyProvider {
public:
  virtual ~DependencyProvider() = default;
  virtual std::vector<std::string> componentNames() const { return {}; }
};

/// The framework's host-delegate base: the host factory asks it where the bundle is.
class ReactNativeDelegateBase {
public:
  virtual ~ReactNativeDelegateBase() = default;

  /// The bundle location for `bridge`; the base answers `bundleURL()`.
  virtual std::optional<std::string> sourceURL(const Bridge& bridge) {
    (void)bridge;
    return bundleURL();
  }
  virtual std::optional<std::string> bundleURL() { return std::nullopt; }

  std::shared_ptr<DependencyProvider> dependencyProvider;
};

} // namespace platform
