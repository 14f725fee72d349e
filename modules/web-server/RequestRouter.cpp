#include "modules/web-server/RequestRouter.h"

#include "modules/web-server/ContentType.h"
#include "modules/web-server/TextEncoding.h"
#include "platform/foundation/TextTrimming.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace velnor::web {
namespace {

namespace fs = std::filesystem;

/// What a request needs to know of a path; absent when the path cannot be looked up. Symbolic
/// links are not followed: a link is neither a directory nor a regular file.
struct FileAttributes {
  bool isDirectory;
  bool isRegularFile;
  std::int64_t size;
};

std::optional<FileAttributes> attributes(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0)
    return std::nullopt;
  return FileAttributes{S_ISDIR(info.st_mode), S_ISREG(info.st_mode),
                        static_cast<std::int64_t>(info.st_size)};
}

fs::path withoutTrailingSlash(const fs::path& path) {
  std::string text = path.string();
  while (text.size() > 1 && text.back() == '/')
    text.pop_back();
  return text;
}

/// `path` (absolute) with every symbolic link in it resolved, also a link whose target does not
/// exist, so that a dangling link that points out of a folder still resolves to a place outside
/// it. A link's target takes its place and is resolved in turn, as the system resolves paths;
/// from the first component that does not exist on, the rest holds no link and is only
/// standardised. A chain of more links than the system follows (a loop) stays unresolved from
/// there on, which leaves it a link: nothing is served through it.
fs::path resolveSymbolicLinks(const fs::path& path) {
  constexpr int kMaximumLinks = 40;
  std::deque<fs::path> pending(path.begin(), path.end());
  fs::path resolved = "/";
  bool exists = true;
  int links = 0;
  while (!pending.empty()) {
    fs::path component = std::move(pending.front());
    pending.pop_front();
    if (component.empty() || component == "." || component == "/")
      continue;
    if (component == "..") {
      resolved = resolved.parent_path();
      continue;
    }
    fs::path next = resolved / component;
    struct stat info {};
    if (exists && ::lstat(next.c_str(), &info) != 0) {
      exists = false;
    } else if (exists && S_ISLNK(info.st_mode) && links < kMaximumLinks) {
      std::error_code error;
      fs::path target = fs::read_symlink(next, error);
      if (!error) {
        ++links;
        pending.insert(pending.begin(), target.begin(), target.end());
        if (target.is_absolute())
          resolved = "/";
        continue;
      }
    }
    resolved = std::move(next);
  }
  return withoutTrailingSlash(resolved);
}

/// Takes the next component of the "/"-separated `relative` that is neither empty nor "." off
/// its front (with its "/"); empty when none is left.
std::string_view nextComponent(std::string_view& relative) {
  while (!relative.empty()) {
    auto slash = relative.find('/');
    std::string_view component = relative.substr(0, slash);
    relative.remove_prefix(slash == std::string_view::npos ? relative.size() : slash + 1);
    if (!component.empty() && component != ".")
      return component;
  }
  return {};
}

/// `root` + "/" + `relative` with its symbolic links resolved, where `root` is already resolved
/// and `relative` holds no ".." component. Most paths hold no link: their components are only
/// looked at, and the whole path is resolved only when one of them is a link. The result has no
/// "." or empty components and no trailing "/".
/// When the path holds no link, `found` receives the attributes of its last component.
std::string resolveBelow(const std::string& root, std::string_view relative,
                         std::optional<FileAttributes>& found) {
  found.reset();
  std::string candidate = root;
  struct stat info {};
  bool looked = false;
  bool exists = true;
  for (auto component = nextComponent(relative); !component.empty();
       component = nextComponent(relative)) {
    if (!candidate.ends_with('/'))
      candidate.push_back('/');
    candidate.append(component);
    if (!exists)
      continue; // Nothing further exists: the rest is only appended.
    looked = true;
    if (::lstat(candidate.c_str(), &info) != 0) {
      exists = false;
      continue;
    }
    if (S_ISLNK(info.st_mode)) {
      candidate.push_back('/');
      candidate.append(relative);
      return resolveSymbolicLinks(fs::path(candidate).lexically_normal()).native();
    }
  }
  if (looked && exists)
    found = FileAttributes{S_ISDIR(info.st_mode), S_ISREG(info.st_mode),
                           static_cast<std::int64_t>(info.st_size)};
  return candidate;
}

/// Opens `path` (relative to `directory`) for reading when no component on the way is a
/// symbolic link; -1 otherwise, also when it cannot be opened or the system has no `openat2`.
/// Never waits: a FIFO opens at once (and is then refused as not a regular file).
int openWithoutLinks(int directory, const char* path) {
  open_how how{};
  how.flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long result = 0;
  do
    result = ::syscall(SYS_openat2, directory, path, &how, sizeof how);
  while (result < 0 && errno == EINTR);
  return static_cast<int>(result);
}

/// The regular file `candidate` names, or the "index.html" of the directory it names, opened
/// in one call when no symbolic link lies on the way, as most requests ask: no component needs
/// a look of its own. Absent in every other case (a link, nothing there, not a regular file, no
/// access), which the careful way decides.
std::optional<FileRequest> openPlainFile(std::string candidate) {
  int descriptor = openWithoutLinks(AT_FDCWD, candidate.c_str());
  if (descriptor < 0)
    return std::nullopt;
  auto file = std::make_shared<const platform::FileDescriptor>(descriptor);
  struct stat info {};
  if (::fstat(descriptor, &info) != 0)
    return std::nullopt;
  if (S_ISDIR(info.st_mode)) {
    descriptor = openWithoutLinks(descriptor, "index.html");
    if (descriptor < 0)
      return std::nullopt;
    file = std::make_shared<const platform::FileDescriptor>(descriptor);
    if (::fstat(descriptor, &info) != 0)
      return std::nullopt;
    if (!candidate.ends_with('/'))
      candidate.push_back('/');
    candidate.append("index.html");
  }
  if (!S_ISREG(info.st_mode))
    return std::nullopt;
  return FileRequest{std::move(candidate), static_cast<std::int64_t>(info.st_size), std::nullopt,
                     false, std::move(file)};
}

/// `root` + "/" + the components of `relative` but empty and "." ones (it holds no ".."): the
/// path `resolveBelow` gives when no component is a link.
std::string joinBelow(const std::string& root, std::string_view relative) {
  std::string path = root;
  for (auto component = nextComponent(relative); !component.empty();
       component = nextComponent(relative)) {
    if (!path.ends_with('/'))
      path.push_back('/');
    path.append(component);
  }
  return path;
}

bool isInside(const std::string& candidate, const std::string& root) {
  if (candidate == root)
    return true;
  if (!candidate.starts_with(root))
    return false;
  return root.ends_with('/') || candidate[root.size()] == '/';
}

/// True when any "/"-separated component of `path` is exactly "..".
bool hasParentComponent(std::string_view path) {
  while (!path.empty()) {
    auto slash = path.find('/');
    if (path.substr(0, slash) == "..")
      return true;
    if (slash == std::string_view::npos)
      break;
    path.remove_prefix(slash + 1);
  }
  return false;
}

bool isAsciiCaseInsensitiveEqual(std::string_view text, std::string_view lower) {
  return std::ranges::equal(text, lower, [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
  });
}

/// The request line's pieces separated by runs of spaces; `count` tells how many there were
/// (only the first three are kept).
struct RequestLine {
  std::array<std::string_view, 3> pieces;
  std::size_t count = 0;
};

RequestLine splitRequestLine(std::string_view line) {
  RequestLine result;
  while (!line.empty()) {
    auto start = line.find_first_not_of(' ');
    if (start == std::string_view::npos)
      break;
    line.remove_prefix(start);
    auto end = std::min(line.find(' '), line.size());
    if (result.count < result.pieces.size())
      result.pieces[result.count] = line.substr(0, end);
    ++result.count;
    line.remove_prefix(end);
  }
  return result;
}

/// The value of the last field named "range" (any case) among the field lines, trimmed.
std::optional<std::string> rangeField(std::string_view fieldLines) {
  std::optional<std::string> range;
  while (!fieldLines.empty()) {
    auto end = fieldLines.find("\r\n");
    std::string_view line = fieldLines.substr(0, end);
    fieldLines.remove_prefix(end == std::string_view::npos ? fieldLines.size() : end + 2);
    auto colon = line.find(':');
    if (colon == std::string_view::npos)
      continue;
    if (isAsciiCaseInsensitiveEqual(line.substr(0, colon), "range"))
      range = std::string(platform::trimWhitespace(line.substr(colon + 1)));
  }
  return range;
}

StatusReply reply(HTTPStatus status, bool head) {
  return StatusReply{status, {}, head};
}

} // namespace

fs::path resolveServedFolder(const fs::path& folder) {
  std::error_code error;
  auto absolute = fs::absolute(folder, error);
  return resolveSymbolicLinks((error ? folder : absolute).lexically_normal());
}

RequestOutcome routeRequest(std::string_view header, const fs::path& root) {
  auto lineEnd = header.find("\r\n");
  std::string_view fieldLines =
      lineEnd == std::string_view::npos ? std::string_view{} : header.substr(lineEnd + 2);
  RequestLine requestLine = splitRequestLine(header.substr(0, lineEnd));
  if (requestLine.count != 3 ||
      (requestLine.pieces[2] != "HTTP/1.0" && requestLine.pieces[2] != "HTTP/1.1"))
    return reply(status::badRequest, false);

  std::string_view method = requestLine.pieces[0];
  bool head = method == "HEAD";
  if (method != "GET" && !head)
    return StatusReply{status::methodNotAllowed, {{"Allow", "GET, HEAD"}}, false};

  std::string_view target = requestLine.pieces[1];
  target = target.substr(0, target.find('?'));
  auto path = percentDecode(target);
  if (!path)
    return reply(status::badRequest, head);

  if (!path->starts_with('/') || path->find('\\') != std::string::npos ||
      path->find('\0') != std::string::npos || hasParentComponent(*path))
    return reply(status::forbidden, head);

  std::optional<std::string> range = rangeField(fieldLines);

  // The path holds no ".." component (refused above), so its components joined to the root
  // stay inside it.
  if (auto request = openPlainFile(joinBelow(root.native(), *path))) {
    request->range = std::move(range);
    request->head = head;
    return std::move(*request);
  }

  // The path holds no ".." component (refused above), so joining its other components to the
  // root is its standardised form.
  std::optional<FileAttributes> found;
  std::string candidate = resolveBelow(root.native(), *path, found);
  if (!isInside(candidate, root.native()))
    return reply(status::forbidden, head);

  if (!found)
    found = attributes(candidate);
  if (found && found->isDirectory) {
    if (!candidate.ends_with('/'))
      candidate.push_back('/');
    candidate.append("index.html");
    found = attributes(candidate);
  }
  if (!(found && found->isRegularFile) && pathExtension(*path).empty()) {
    candidate = (root / "index.html").native();
    found = attributes(candidate);
  }
  if (!(found && found->isRegularFile))
    return reply(status::notFound, head);

  return FileRequest{std::move(candidate), found->size, std::move(range), head, nullptr};
}

} // namespace velnor::web
