/*
 * Keeps one process-wide packager host behind a mutex, builds development bundle URLs from it and
 * counts every URL request. The setter, the getters and the URL builder all take the same lock, so
 * a URL built while the host changes sees either the old host or the new one.
 */
#include "platform/modules/BundleURLProvider.h"

namespace platform {

BundleURLProvider& BundleURLProvider::sharedSettings() {
  // Allocated on first use and never deleted, so the returned reference stays valid until the
  // process ends.
  static auto* settings = new BundleURLProvider();
  return *settings;
}

std::optional<std::string> BundleURLProvider::jsBundleURL(const std::string& bundleRoot) const {
  std::lock_guard lock(mutex_);
  // Counted before the host check, so a request made with no development server configured still
  // counts.
  ++requests_;
  if (!packagerHost_ || packagerHost_->empty())
    return std::nullopt;
  return "http://" + *packagerHost_ + "/" + bundleRoot +
         ".bundle?platform=ios&dev=true&minify=false";
}

void BundleURLProvider::setPackagerHost(std::optional<std::string> host) {
  std::lock_guard lock(mutex_);
  packagerHost_ = std::move(host);
}

std::optional<std::string> BundleURLProvider::packagerHost() const {
  std::lock_guard lock(mutex_);
  return packagerHost_;
}

std::size_t BundleURLProvider::requestCount() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

} // namespace platform
