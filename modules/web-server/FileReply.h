#pragma once

#include "modules/web-server/RequestRouter.h"

#include <cstdint>
#include <variant>

namespace velnor::web {

/// The header of a file reply and the part of the file its body carries.
struct FileReplyHeader {
  HTTPStatus status;
  HeaderFields fields;
  /// Position of the first byte to send.
  std::int64_t first = 0;
  /// Number of bytes to send (the "Content-Length").
  std::int64_t length = 0;
};

/// Plans the reply to a file request: 200 with the whole file, 206 with the one range that the
/// "range" value asks for, or the 416 status reply when that range cannot be satisfied.
std::variant<StatusReply, FileReplyHeader> planFileReply(const FileRequest& request);

} // namespace velnor::web
