/*
 * Tests routeRequest against a real temporary folder: SetUp builds a served "web" folder holding
 * files, subfolders, a FIFO and symbolic links that point inside, outside, nowhere or at
 * themselves, beside an "outside" folder whose contents must never be served. Each case passes one
 * request header and the folder from resolveServedFolder to routeRequest. It then checks whether
 * the result is a FileRequest naming a file under that folder or a StatusReply with a given code.
 * Further tests check which Range value is passed on and that a served folder reached through a
 * link resolves to its target.
 */
#include "modules/web-server/RequestRouter.h"

#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>

namespace velnor::web {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

/// A served folder with files, folders and symbolic links, next to a folder that must stay out
/// of reach.
class RequestRouterTest : public testing::Test {
protected:
  void SetUp() override {
    // The process id keeps parallel test processes apart; remove_all first clears anything left by
    // an earlier run that had the same id.
    base_ = fs::temp_directory_path() / ("velnor-router-" + std::to_string(::getpid()));
    fs::remove_all(base_);
    fs::create_directories(base_ / "web");
    fs::create_directories(base_ / "outside");
    write("outside/secret.txt", "secret");
    write("web/index.html", "root");
    write("web/app.js", "console.log(1)");
    write("web/empty.txt", "");
    write("web/dir/index.html", "dir");
    write("web/dir/page.html", "page");
    fs::create_directories(base_ / "web/plain");
    fs::create_directories(base_ / "web/assets.v2");
    // An absolute link to an existing file outside the served folder; the cases expect 403 for it,
    // not the file.
    fs::create_symlink(base_ / "outside/secret.txt", base_ / "web/link-out.txt");
    fs::create_symlink(base_ / "outside", base_ / "web/linkdir-out");
    // A relative link target is resolved from the link's own folder, so "index.html" names
    // web/index.html and stays inside.
    fs::create_symlink("index.html", base_ / "web/link-in.html");
    // web-link sits beside web, not in it, and is used only by ServedFolderIsResolvedThroughLinks.
    fs::create_symlink(base_ / "web", base_ / "web-link");
    // The targets here do not exist, yet the cases expect 403 rather than 404 because they would
    // lie outside the served folder.
    fs::create_symlink(base_ / "outside/missing.txt", base_ / "web/dangling-out.txt");
    fs::create_symlink(base_ / "nowhere", base_ / "web/dangling-out");
    fs::create_symlink("../outside/missing.txt", base_ / "web/dangling-up.txt");
    // Starts inside through dir, but the two ".." steps end in outside, so the cases expect 403.
    fs::create_symlink("dir/../../outside/secret.txt", base_ / "web/climbs-out.txt");
    // A dangling target inside the folder is simply missing: 404.
    fs::create_symlink("missing.js", base_ / "web/dangling-in.js");
    // A link to itself can never be resolved; the cases expect 404, not an endless loop.
    fs::create_symlink("loop.js", base_ / "web/loop.js");
    fs::create_directories(base_ / "web/linked-index");
    // The case for /linked-index expects the root index.html, not the page this link points at.
    fs::create_symlink("../dir/page.html", base_ / "web/linked-index/index.html");
    // Opening a FIFO for reading would wait for a writer: it must be refused without waiting.
    ASSERT_EQ(::mkfifo((base_ / "web/pipe.js").c_str(), 0600), 0);
    // Expected paths are built from this resolved folder, so they match the paths the router
    // reports.
    root_ = resolveServedFolder(base_ / "web");
  }
  void TearDown() override { fs::remove_all(base_); }

  void write(const std::string& relative, const std::string& content) {
    fs::create_directories((base_ / relative).parent_path());
    // The temporary stream writes and closes at the end of the statement; empty content still
    // creates an empty file.
    std::ofstream(base_ / relative) << content;
  }

  // Every case routes against the same resolved folder.
  RequestOutcome route(const std::string& header) { return routeRequest(header, root_); }

  fs::path base_;
  fs::path root_;
};

// One expected outcome: a non-empty file means a FileRequest is expected and status is unused.
struct RouteCase {
  std::string header;
  /// The file served, relative to the served folder, or empty for a status reply.
  std::string file;
  int status = 0;
  bool head = false;
};

TEST_F(RequestRouterTest, MapsRequestsToFilesOrStatusReplies) {
  // From the cases: fields are split by spaces only (a tab gives 400); only HTTP/1.0 and HTTP/1.1
  // are accepted; methods are case-sensitive, other methods give 405; the HEAD flag is false when
  // the version is refused but true for a bad escape. A target not starting with "/", a backslash
  // (plain or escaped) or NUL gives 403, as does any decoded ".." segment. A missing path whose
  // last part has a dot gives 404; one without a dot, or a folder without index.html, gets the
  // root index.html.
  const RouteCase cases[] = {
      {"GET / HTTP/1.1", "index.html"},
      {"GET  /   HTTP/1.1  ", "index.html"},
      {"GET / HTTP/1.0", "index.html"},
      {"HEAD / HTTP/1.1", "index.html", 0, true},
      {"GET / HTTP/1.1\r\nHost: example\r\nAccept: */*", "index.html"},
      {"GET\t/\tHTTP/1.1", "", 400},
      {"GET / HTTP/2.0", "", 400},
      {"HEAD / HTTP/2.0", "", 400, false},
      {"GET /", "", 400},
      {"GET / HTTP/1.1 extra", "", 400},
      {"", "", 400},
      {"get / HTTP/1.1", "", 405},
      {"POST / HTTP/1.1", "", 405},
      {"GET /a%zz HTTP/1.1", "", 400, false},
      {"HEAD /a%zz HTTP/1.1", "", 400, true},
      {"GET /%FF HTTP/1.1", "", 400},
      {"GET x HTTP/1.1", "", 403},
      {"GET ?v=1 HTTP/1.1", "", 403},
      {"GET /a\\b HTTP/1.1", "", 403},
      {"GET /a%5Cb HTTP/1.1", "", 403},
      {"GET /a%5cb HTTP/1.1", "", 403},
      {"GET /a%00b HTTP/1.1", "", 403},
      {"HEAD /a%00b HTTP/1.1", "", 403, true},
      {"GET /../outside/secret.txt HTTP/1.1", "", 403},
      {"GET /.. HTTP/1.1", "", 403},
      {"GET /dir/%2e%2e/%2e%2e/outside/secret.txt HTTP/1.1", "", 403},
      {"GET /a/%2E%2E/b HTTP/1.1", "", 403},
      {"GET /link-out.txt HTTP/1.1", "", 403},
      {"GET /linkdir-out HTTP/1.1", "", 403},
      {"GET /linkdir-out/secret.txt HTTP/1.1", "", 403},
      {"GET /linkdir-out/missing HTTP/1.1", "", 403},
      {"GET /link-in.html HTTP/1.1", "index.html"},
      {"GET /dangling-out.txt HTTP/1.1", "", 403},
      {"HEAD /dangling-out.txt HTTP/1.1", "", 403, true},
      {"GET /dangling-out HTTP/1.1", "", 403},
      {"GET /dangling-out/deeper/page.js HTTP/1.1", "", 403},
      {"GET /dangling-up.txt HTTP/1.1", "", 403},
      {"GET /climbs-out.txt HTTP/1.1", "", 403},
      {"GET /dangling-in.js HTTP/1.1", "", 404},
      {"GET /loop.js HTTP/1.1", "", 404},
      {"GET /a/.../b HTTP/1.1", "index.html"},
      {"GET /a..b HTTP/1.1", "", 404},
      {"GET /?v=3 HTTP/1.1", "index.html"},
      {"GET /app.js?x=1#y HTTP/1.1", "app.js"},
      {"GET //app.js HTTP/1.1", "app.js"},
      {"GET /./app.js HTTP/1.1", "app.js"},
      {"GET /empty.txt HTTP/1.1", "empty.txt"},
      {"GET /settings/profile HTTP/1.1", "index.html"},
      {"GET /missing.png HTTP/1.1", "", 404},
      {"HEAD /missing.png HTTP/1.1", "", 404, true},
      {"GET /dir HTTP/1.1", "dir/index.html"},
      {"GET /dir/ HTTP/1.1", "dir/index.html"},
      {"GET /dir/page.html HTTP/1.1", "dir/page.html"},
      {"GET /plain HTTP/1.1", "index.html"},
      {"GET /plain/ HTTP/1.1", "index.html"},
      {"GET /assets.v2 HTTP/1.1", "", 404},
      {"GET /assets.v2/ HTTP/1.1", "", 404},
      {"GET /linked-index HTTP/1.1", "index.html"},
      {"GET /pipe.js HTTP/1.1", "", 404},
  };
  for (const auto& expected : cases) {
    SCOPED_TRACE(expected.header);
    auto outcome = route(expected.header);
    // Only 405 carries a field, the Allow list; every other status reply has none.
    if (expected.file.empty()) {
      const auto* reply = std::get_if<StatusReply>(&outcome);
      ASSERT_NE(reply, nullptr);
      EXPECT_EQ(reply->status.code, expected.status);
      EXPECT_EQ(reply->head, expected.head);
      if (expected.status == 405)
        EXPECT_EQ(reply->fields, (HeaderFields{{"Allow", "GET, HEAD"}}));
      else
        EXPECT_TRUE(reply->fields.empty());
    } else {
      const auto* file = std::get_if<FileRequest>(&outcome);
      ASSERT_NE(file, nullptr);
      // Compared as paths, so the router's string form equals root_ joined with the expected name.
      EXPECT_EQ(fs::path(file->file), root_ / expected.file);
      // The size must match the file on disk, so empty.txt checks a size of zero.
      EXPECT_EQ(file->size, static_cast<std::int64_t>(fs::file_size(root_ / expected.file)));
      EXPECT_EQ(file->head, expected.head);
      // None of these headers has a Range field, so no range may be reported.
      EXPECT_EQ(file->range, std::nullopt);
      // For link-in.html, for example, the named file is index.html and the opened descriptor must
      // have that same inode.
      if (file->opened) { // Opened while routing: it must be the very file named.
        struct stat opened {
        }, named{};
        ASSERT_EQ(::fstat(file->opened->get(), &opened), 0);
        ASSERT_EQ(::stat(file->file.c_str(), &named), 0);
        EXPECT_EQ(opened.st_ino, named.st_ino);
      }
    }
  }
}

// From the cases: the field name matches in any case, the last field wins, spaces and tabs around
// the value are trimmed, and the value is passed on unchecked ("a:b"). A space before the colon,
// or no colon at all, means no range.
TEST_F(RequestRouterTest, TakesTheLastRangeFieldOfAnyCase) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"GET /app.js HTTP/1.1\r\nRange: bytes=0-1", "bytes=0-1"},
      {"GET /app.js HTTP/1.1\r\nRANGE:bytes=0-1", "bytes=0-1"},
      {"GET /app.js HTTP/1.1\r\nrange: \t bytes=2-3 \t", "bytes=2-3"},
      {"GET /app.js HTTP/1.1\r\nRange: bytes=0-1\r\nrange: bytes=5-", "bytes=5-"},
      {"GET /app.js HTTP/1.1\r\nRange : bytes=0-1", std::nullopt},
      {"GET /app.js HTTP/1.1\r\nRange bytes=0-1", std::nullopt},
      {"GET /app.js HTTP/1.1\r\nX-Range: bytes=0-1", std::nullopt},
      {"GET /app.js HTTP/1.1\r\nRange: a:b", "a:b"},
  };
  for (const auto& [header, range] : cases) {
    auto outcome = route(header);
    const auto* file = std::get_if<FileRequest>(&outcome);
    ASSERT_NE(file, nullptr) << header;
    EXPECT_EQ(file->range, range) << header;
  }
}

TEST_F(RequestRouterTest, ServedFolderIsResolvedThroughLinks) {
  // A trailing slash on the link gives the same canonical folder.
  EXPECT_EQ(resolveServedFolder(base_ / "web-link"), fs::canonical(base_ / "web"));
  EXPECT_EQ(resolveServedFolder(base_ / "web-link/"), fs::canonical(base_ / "web"));
  auto viaLink = resolveServedFolder(base_ / "web-link");
  // Routing through the resolved link reports paths under the real folder, the same ones root_
  // gives.
  auto outcome = routeRequest("GET /dir HTTP/1.1", viaLink);
  ASSERT_TRUE(std::holds_alternative<FileRequest>(outcome));
  EXPECT_EQ(fs::path(std::get<FileRequest>(outcome).file), root_ / "dir/index.html");
}

} // namespace
} // namespace velnor::web
