/*
 * Tests URL parsing and URLRequest defaults. A URL keeps its text as given, while its scheme is
 * lowercased and its host keeps its case without IPv6 brackets. A missing path becomes "/".
 * Strings that are not URI references are refused, while a relative path is accepted. setValue
 * matches field names without regard to case.
 */
#include "platform/url/URL.h"

#include "platform/url/URLRequest.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(URLTest, KeepsTheTextAndItsParts) {
  const auto url = URL::fromString("HTTPS://Push.Example:8443/api/v1/apps/a%20b/devices?x=1");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->absoluteString(), "HTTPS://Push.Example:8443/api/v1/apps/a%20b/devices?x=1");
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->host(), "Push.Example");
  EXPECT_EQ(url->port(), 8443);
  EXPECT_EQ(url->requestTarget(), "/api/v1/apps/a%20b/devices?x=1");

  const auto bare = URL::fromString("http://[::1]");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->host(), "::1");
  // With no port in the text, port() is empty; no default for the scheme is filled in.
  EXPECT_FALSE(bare->port());
  EXPECT_EQ(bare->requestTarget(), "/");
}

TEST(URLTest, RejectsWhatIsNoURIReference) {
  for (const char* text : {"", "http://exa mple/", "https://host/%zz", "http://[::1/x", "a b"})
    EXPECT_FALSE(URL::fromString(text)) << text;
  EXPECT_TRUE(URL::fromString("relative/path"));
}

TEST(URLRequestTest, SetValueReplacesAFieldOfAnyCaseInPlace) {
  URLRequest request(*URL::fromString("http://h/"));
  EXPECT_EQ(request.timeoutInterval, 60.0);
  EXPECT_EQ(request.httpMethod, "GET");
  request.setValue("a", "Content-Type");
  request.setValue("b", "X-Other");
  // This call matches "Content-Type" without regard to case. It replaces the value in place,
  // keeping the first spelling and the field's position before X-Other.
  request.setValue("c", "content-type");
  EXPECT_EQ(request.headerFields, (HTTPHeaderFields{{"Content-Type", "c"}, {"X-Other", "b"}}));
  EXPECT_EQ(request.value("CONTENT-TYPE"), "c");
  EXPECT_FALSE(request.value("Missing"));
}

} // namespace
} // namespace platform
