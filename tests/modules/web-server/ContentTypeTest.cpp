/*
 * Checks two helpers of the file server: mime, which turns an extension into a Content-Type value,
 * and pathExtension, which takes the extension out of a request path. Each test walks a table of
 * input and expected output and streams the input into a failing expectation so the row is named.
 */
#include "modules/web-server/ContentType.h"

#include <gtest/gtest.h>
#include <utility>

namespace velnor::web {
namespace {

// The rows expect letter case to be ignored ("HTML", "PNG"), a utf-8 charset on the text types,
// and application/octet-stream for both the empty extension and one that matches nothing.
TEST(MimeTest, FixedTableThenRegistryThenOctetStream) {
  const std::pair<const char*, const char*> cases[] = {
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"HTML", "text/html; charset=utf-8"},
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
      {"png", "image/png"},
      {"PNG", "image/png"},
      {"txt", "text/plain"},
      {"", "application/octet-stream"},
      {"no-such-extension", "application/octet-stream"},
  };
  for (const auto& [extension, expected] : cases)
    EXPECT_EQ(mime(extension), expected) << extension;
}

// Only the last path component counts, so "/a.b/c" has none. A trailing dot gives the empty
// string, a leading dot as in "/.hidden" still yields "hidden", a trailing slash is passed over
// ("/dir.ext/" gives "ext"), and the letters are returned in their original case.
TEST(PathExtensionTest, TextAfterTheLastDotOfTheLastComponent) {
  const std::pair<const char*, const char*> cases[] = {
      {"/a/b.js", "js"},
      {"/a/b", ""},
      {"/a/b.", ""},
      {"/a.b/c", ""},
      {"/a/b.tar.gz", "gz"},
      {"/.hidden", "hidden"},
      {"/dir.ext/", "ext"},
      {"/", ""},
      {"", ""},
      {"/web/INDEX.HTML", "HTML"},
  };
  for (const auto& [path, expected] : cases)
    EXPECT_EQ(pathExtension(path), expected) << path;
}

} // namespace
} // namespace velnor::web
