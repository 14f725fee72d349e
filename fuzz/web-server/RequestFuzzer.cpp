// Drives the web server's request handling from raw request bytes to the reply, as a connection
// does, without sockets: the bytes arrive in reads of at most 8192 bytes, the header is looked
// for after each read, and the request is routed into a small served folder.
//
// Besides the sanitizers, it checks what must hold for any input: the reply is well formed and
// "Connection: close" comes first, and a file reply never names a file outside the folder.

#include "modules/web-server/FileReply.h"
#include "modules/web-server/HTTPReply.h"
#include "modules/web-server/RequestHeader.h"
#include "modules/web-server/RequestRouter.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>
#include <variant>

namespace {

namespace fs = std::filesystem;
using namespace velnor::web;

/// A served folder with a file, a directory index, an empty file and links into and out of it.
struct ServedFolder {
  ServedFolder() {
    base = fs::temp_directory_path() / ("velnor-fuzz-" + std::to_string(::getpid()));
    fs::remove_all(base);
    fs::create_directories(base / "web/dir");
    fs::create_directories(base / "outside");
    std::ofstream(base / "web/index.html") << "<!doctype html>";
    std::ofstream(base / "web/app.js") << "console.log(1);";
    std::ofstream(base / "web/dir/index.html") << "dir";
    std::ofstream(base / "web/empty.txt");
    std::ofstream(base / "outside/secret.txt") << "secret";
    fs::create_symlink(base / "outside", base / "web/out");
    fs::create_symlink(base / "outside/secret.txt", base / "web/secret.txt");
    fs::create_symlink("app.js", base / "web/in.js");
    root = resolveServedFolder(base / "web");
  }
  ~ServedFolder() {
    std::error_code ignored;
    fs::remove_all(base, ignored);
  }
  fs::path base;
  fs::path root;
};

void require(bool condition) {
  if (!condition)
    std::abort();
}

void checkReply(const std::string& bytes) {
  require(bytes.starts_with("HTTP/1.1 "));
  require(bytes.find("\r\nConnection: close\r\n") == bytes.find("\r\n"));
  require(bytes.find("\r\n\r\n") != std::string::npos);
}

/// The status the connection would send for a complete header.
int answer(std::string_view header, const fs::path& root) {
  auto outcome = routeRequest(header, root);
  if (auto* reply = std::get_if<StatusReply>(&outcome)) {
    checkReply(makeStatusReply(reply->status, reply->fields, reply->head));
    return reply->status.code;
  }
  const auto& request = std::get<FileRequest>(outcome);
  const std::string& file = request.file;
  require(file.starts_with(root.native() + "/"));
  require(request.size >= 0);
  auto plan = planFileReply(request);
  if (auto* reply = std::get_if<StatusReply>(&plan)) {
    require(reply->status.code == 416);
    checkReply(makeStatusReply(reply->status, reply->fields, reply->head));
    return reply->status.code;
  }
  const auto& header_ = std::get<FileReplyHeader>(plan);
  require(header_.first >= 0 && header_.length >= 0 &&
          header_.first + header_.length <= request.size);
  checkReply(makeHeaders(header_.status.code, header_.status.reason, header_.fields));
  return header_.status.code;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const ServedFolder folder;
  std::string received;
  std::size_t offset = 0;
  while (offset < size) {
    std::size_t length = std::min(kMaximumReadLength, size - offset);
    received.append(reinterpret_cast<const char*>(data) + offset, length);
    offset += length;
    auto scan = scanRequestHeader(received);
    if (scan.status == HeaderScan::Status::tooLarge) {
      checkReply(makeStatusReply(status::headerFieldsTooLarge, {}, false));
      return 0;
    }
    if (scan.status == HeaderScan::Status::complete) {
      int code = answer(scan.text, folder.root);
      require(code == 200 || code == 206 || code == 400 || code == 403 || code == 404 ||
              code == 405 || code == 416);
      return 0;
    }
  }
  return 0; // No usable header: the connection would wait for more, the peer's end or the timer.
}
