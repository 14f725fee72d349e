/*
 * Maps a file extension to a Content-Type. A fixed table of web types is searched first, ignoring
 * case, then the system content type registry. application/octet-stream is used when neither knows
 * the extension. A separate helper takes the extension from the last name of a path.
 */
#include "modules/web-server/ContentType.h"

#include "platform/uti/ContentTypeRegistry.h"

#include <algorithm>
#include <array>
#include <utility>

namespace velnor::web {

std::string mime(std::string_view extension) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 13> table{{
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"js", "application/javascript; charset=utf-8"},
      {"mjs", "application/javascript; charset=utf-8"},
      {"cjs", "application/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json; charset=utf-8"},
      {"map", "application/json; charset=utf-8"},
      {"svg", "image/svg+xml"},
      {"wasm", "application/wasm"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"webmanifest", "application/manifest+json"},
  }};
  auto known = std::ranges::find_if(table, [extension](const auto& entry) {
    // Only the requested extension is lowered, because the table keys are already lowercase; "JS"
    // matches "js", and the lengths must agree.
    return std::ranges::equal(extension, entry.first, [](char a, char b) {
      return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
    });
  });
  if (known != table.end())
    return std::string(known->second);
  // The registry never changes once loaded: the last answer is kept for the next request, which
  // most often asks for the same extension.
  thread_local std::string lastExtension;
  thread_local std::string lastType;
  // The cache is per thread, so it needs no lock. An empty lastType marks it unfilled, so the
  // first call on each thread asks the registry.
  if (lastType.empty() || lastExtension != extension) {
    auto registered = platform::ContentTypeRegistry::system().preferredMIMEType(extension);
    lastType = registered ? std::move(*registered) : "application/octet-stream";
    lastExtension = extension;
  }
  return lastType;
}

std::string_view pathExtension(std::string_view path) {
  // Trailing slashes are dropped but a lone "/" is kept: "a/b.d/" yields "d", and "/" yields the
  // empty text.
  while (path.size() > 1 && path.back() == '/')
    path.remove_suffix(1);
  std::string_view name =
      path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  // The last dot wins: "x.tar.gz" gives "gz", and ".bashrc" gives "bashrc".
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos)
    return {};
  return name.substr(dot + 1);
}

} // namespace velnor::web
