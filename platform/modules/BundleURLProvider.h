#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace platform {

/// The JavaScript host's process-wide bundle-URL settings: where the development server is.
class BundleURLProvider {
public:
  static BundleURLProvider& sharedSettings();

  /// "http://<packager host>/<root>.bundle?platform=ios&dev=true&minify=false", or absent when no
  /// development server is configured.
  std::optional<std::string> jsBundleURL(const std::string& bundleRoot) const;

  /// The development server's "host:port" (default "localhost:8081"); absent for none.
  void setPackagerHost(std::optional<std::string> host);
  std::optional<std::string> packagerHost() const;
  /// How many bundle URLs were asked for so far.
  std::size_t requestCount() const;

private:
  mutable std::mutex mutex_;
  std::optional<std::string> packagerHost_ = std::string("localhost:8081");
  mutable std::size_t requests_ = 0;
};

} // namespace platform
