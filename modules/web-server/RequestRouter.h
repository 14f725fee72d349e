#pragma once

#include "modules/web-server/HTTPReply.h"
#include "platform/foundation/FileDescriptor.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace velnor::web {

/// A plain-text status reply (`makeStatusReply`).
struct StatusReply {
  HTTPStatus status;
  HeaderFields fields;
  /// Leave the body out (HEAD).
  bool head = false;
};

/// A request for a regular file under the served folder.
struct FileRequest {
  /// The file's path (its text: it is only opened and its extension looked at).
  std::string file;
  std::int64_t size = 0;
  /// The value of the request's "range" field, when it has one.
  std::optional<std::string> range;
  bool head = false;
  /// The file, when routing opened it already (absent: open `file`).
  std::shared_ptr<const platform::FileDescriptor> opened;
};

using RequestOutcome = std::variant<StatusReply, FileRequest>;

/// The served folder as requests are mapped into it: symbolic links resolved, no "." or ".."
/// components, no trailing "/".
std::filesystem::path resolveServedFolder(const std::filesystem::path& folder);

/// Decides what a request header (without its blank line) asks of the folder `root` (as given by
/// `resolveServedFolder`): a status reply for a malformed or refused request, or the file to
/// send. Only GET and HEAD are served; the target's query is ignored; a directory gives its
/// "index.html"; a path whose last component has no extension and that names no regular file
/// gives the root "index.html". Paths that leave `root`, also through symbolic links, are
/// refused.
RequestOutcome routeRequest(std::string_view header, const std::filesystem::path& root);

} // namespace velnor::web
