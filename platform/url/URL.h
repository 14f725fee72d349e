#pragma once

#include <boost/url/url.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

/// A parsed URL, absolute or relative, as the platform's URL object holds it. Made only from text
/// that is a valid URI reference; the text is kept exactly as given.
class URL {
public:
  /// The URL of `text`, or absent when `text` is empty or not a valid URI reference (spaces,
  /// bad percent-escapes, a malformed authority...).
  static std::optional<URL> fromString(std::string_view text);

  /// The text the URL was made from.
  std::string_view absoluteString() const { return url_.buffer(); }
  /// The scheme in lower case; empty for a relative URL.
  std::string scheme() const;
  /// The host as written (an IPv6 address without its brackets); empty when there is none.
  std::string host() const;
  /// The port written in the URL, absent when none is.
  std::optional<std::uint16_t> port() const;
  /// The path and query as they go on an HTTP request line: "/" when the path is empty.
  std::string requestTarget() const;

  friend bool operator==(const URL& lhs, const URL& rhs) {
    return lhs.absoluteString() == rhs.absoluteString();
  }

private:
  explicit URL(boost::urls::url url) : url_(std::move(url)) {}
  boost::urls::url url_;
};

} // namespace platform
