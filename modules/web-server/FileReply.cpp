#include "modules/web-server/FileReply.h"

#include "modules/web-server/ByteRange.h"
#include "modules/web-server/ContentType.h"

namespace velnor::web {

std::variant<StatusReply, FileReplyHeader> planFileReply(const FileRequest& request) {
  const std::int64_t size = request.size;
  std::int64_t first = 0;
  // Without a range the whole file is sent: size 1000 gives bytes 0 to 999.
  std::int64_t last = size - 1;
  bool partial = false;
  if (request.range) {
    auto range = parseRange(*request.range, size);
    if (!range)
      return StatusReply{status::rangeNotSatisfiable,
                         {{"Content-Range", "bytes */" + std::to_string(size)}},
                         request.head};
    first = range->first;
    last = range->last;
    partial = true;
  }

  // The length is last - first + 1, so the range 100-199 gives 100. A size of 0 would give last =
  // -1, so its length is forced to 0.
  FileReplyHeader header{
      partial ? status::partialContent : status::ok, {}, first, size == 0 ? 0 : last - first + 1};
  // Added in the fields' order, each at the end.
  auto& fields = header.fields;
  // Four fields always, plus "Content-Range" for a partial reply.
  fields.reserve(partial ? 5 : 4);
  fields.emplace_hint(fields.end(), "Accept-Ranges", "bytes");
  fields.emplace_hint(fields.end(), "Cache-Control", "no-cache");
  fields.emplace_hint(fields.end(), "Content-Length", std::to_string(header.length));
  if (partial)
    fields.emplace_hint(fields.end(), "Content-Range",
                        "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                            std::to_string(size));
  // The type comes from the extension of the requested file path.
  fields.emplace_hint(fields.end(), "Content-Type", mime(pathExtension(request.file)));
  return header;
}

} // namespace velnor::web
