/*
 * Wraps a parsed URI reference and derives from it what a connection needs: the scheme in lower
 * case, the host without IPv6 brackets, an optional port and the path-plus-query request target.
 */
#include "platform/url/URL.h"

#include <algorithm>
#include <boost/url/parse.hpp>
#include <cctype>

namespace platform {

std::optional<URL> URL::fromString(std::string_view text) {
  if (text.empty())
    return std::nullopt;
  // This also accepts relative references, so text without a scheme still yields a URL whose
  // scheme() is empty.
  auto parsed = boost::urls::parse_uri_reference(text);
  if (!parsed)
    return std::nullopt;
  return URL(boost::urls::url(*parsed));
}

std::string URL::scheme() const {
  std::string scheme(url_.scheme());
  // Going through unsigned char keeps tolower defined for bytes above 127.
  std::ranges::transform(scheme, scheme.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return scheme;
}

std::string URL::host() const {
  if (!url_.has_authority())
    return {};
  // An IP literal's brackets belong to the URL's syntax, not to the address.
  if (url_.host_type() == boost::urls::host_type::ipv6)
    return std::string(url_.encoded_host_address());
  return url_.host();
}

std::optional<std::uint16_t> URL::port() const {
  if (!url_.has_port() || url_.port().empty())
    return std::nullopt;
  return url_.port_number();
}

std::string URL::requestTarget() const {
  const auto path = url_.encoded_path();
  std::string target = path.empty() ? std::string(1, '/') : std::string(path);
  if (url_.has_query()) {
    target += '?';
    target += url_.encoded_query();
  }
  return target;
}

} // namespace platform
