#pragma once

#include "platform/foundation/Value.h"
#include "platform/url/URL.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

/// Header fields in the order they were set; names compare without regard to case.
using HTTPHeaderFields = std::vector<std::pair<std::string, std::string>>;

/// The value of the first field named `name` (any case), or absent.
std::optional<std::string> headerValue(const HTTPHeaderFields& fields, std::string_view name);

/// True when every field's name and value can go on the wire as one header line: none holds a
/// CR, an LF or a NUL, which would end the line early and let the rest pass for fields (or a
/// request) of its own.
bool headerFieldsAreSendable(const HTTPHeaderFields& fields);

/// What a data task asks for: the URL, the cache policy, the time-out interval, the method, the
/// header fields and the body.
struct URLRequest {
  /// The session follows the protocol's own caching rules, or reloads; nothing is cached here, so
  /// both load from the origin.
  enum class CachePolicy { useProtocolCachePolicy, reloadIgnoringLocalCacheData };

  explicit URLRequest(URL url, CachePolicy cachePolicy = CachePolicy::useProtocolCachePolicy,
                      double timeoutInterval = 60.0)
      : url(std::move(url)), cachePolicy(cachePolicy), timeoutInterval(timeoutInterval) {}

  /// Sets `field` to `value`, replacing an earlier field of that name (any case) in its place.
  void setValue(std::string value, std::string_view field);
  std::optional<std::string> value(std::string_view field) const {
    return headerValue(headerFields, field);
  }

  URL url;
  CachePolicy cachePolicy;
  /// Seconds a request may wait without progress before it fails as timed out.
  double timeoutInterval;
  std::string httpMethod = "GET";
  HTTPHeaderFields headerFields;
  std::optional<Data> httpBody;
};

/// The HTTP reply a data task received: the status and the header fields as the server sent them.
struct HTTPURLResponse {
  URL url;
  int statusCode = 0;
  HTTPHeaderFields headerFields;

  std::optional<std::string> value(std::string_view field) const {
    return headerValue(headerFields, field);
  }
};

} // namespace platform
