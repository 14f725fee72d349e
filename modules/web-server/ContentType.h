#pragma once

#include <string>
#include <string_view>

namespace velnor::web {

/// The "Content-Type" of a file with `extension`: the server's fixed table for web assets, else
/// the platform's content-type registry, else "application/octet-stream".
std::string mime(std::string_view extension);

/// The text after the last "." of a path's last component; empty when it has no "." or ends
/// with one.
std::string_view pathExtension(std::string_view path);

} // namespace velnor::web
