/*
 * Checks how OmbrixConfig turns its three texts into an environment, endpoint URLs, a validity
 * flag, a description and JSON, and how OmbrixEnvironment encodes itself. Most tests are tables
 * that stream the failing input with each failure. The environment is never stored as given:
 * decoding derives it again from base_url, whatever environment the JSON claims. URL joining trims
 * whitespace from the base but not from the endpoint, while baseURL() keeps the text as given.
 */
#include "ombrix-sdk/OmbrixConfig.h"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>
#include <vector>

namespace ombrix {
namespace {

// Production's base URL, read once and used as a known production input.
const std::string kDefaultURL = OmbrixConfig::defaultBaseURL();

TEST(OmbrixConfigTest, DefaultBaseURLIsHTTPSOnTheDefaultHost) {
  EXPECT_EQ(kDefaultURL, "https://" + std::string(OmbrixConfig::defaultHost) + "/api/v1");
  EXPECT_EQ(OmbrixConfig("a", "k", kDefaultURL).environment(), OmbrixEnvironment::production());
}

struct EnvironmentRow {
  std::string baseURL;
  OmbrixEnvironment expected;
};

TEST(OmbrixConfigTest, EnvironmentIsDerivedFromTheBaseURL) {
  const std::string host(OmbrixConfig::defaultHost);
  const std::vector<EnvironmentRow> rows = {
      {"http://localhost:8080/api/v1", OmbrixEnvironment::development()},
      {"http://127.0.0.1:9000", OmbrixEnvironment::development()},
      {"https://mylocalhost.example/api", OmbrixEnvironment::development()},
      {"https://push.example/localhost/api", OmbrixEnvironment::development()},
      {"https://" + host + "/api/v1?via=127.0.0.1", OmbrixEnvironment::development()},
      {"https://" + host + "/api/v1", OmbrixEnvironment::production()},
      {"http://eu." + host + ":8443", OmbrixEnvironment::production()},
      {"https://push.example.com/api/v1",
       OmbrixEnvironment::custom("https://push.example.com/api/v1")},
      {"https://LOCALHOST/api", OmbrixEnvironment::custom("https://LOCALHOST/api")},
      {" https://x.example \n", OmbrixEnvironment::custom(" https://x.example \n")},
      {"", OmbrixEnvironment::custom("")},
  };
  for (const auto& row : rows)
    EXPECT_EQ(OmbrixConfig("a", "k", row.baseURL).environment(), row.expected) << row.baseURL;
}

TEST(OmbrixConfigTest, EnvironmentRawValues) {
  EXPECT_EQ(OmbrixEnvironment::production().rawValue(), "production");
  EXPECT_EQ(OmbrixEnvironment::development().rawValue(), "development");
  // Custom's raw value and description both wrap the URL in "custom(...)".
  EXPECT_EQ(OmbrixEnvironment::custom("https://x.example").rawValue(), "custom(https://x.example)");
  EXPECT_EQ(OmbrixEnvironment::custom("u").description(), "custom(u)");
  EXPECT_NE(OmbrixEnvironment::custom("a"), OmbrixEnvironment::custom("b"));
  // An empty custom URL still differs from production.
  EXPECT_NE(OmbrixEnvironment::custom(""), OmbrixEnvironment::production());
}

struct URLRow {
  const char* baseURL;
  const char* endpoint;
  const char* expected;
};

// Leading and trailing whitespace is trimmed from the base, including U+3000, U+00A0, U+2028 and
// U+0085. One leading slash is dropped from the endpoint, but a trailing slash is not dropped from
// the base, so "v1/" plus "apps" gives "v1//apps". Inner and endpoint spaces are kept, an empty
// base gives "/apps", and an empty endpoint leaves a trailing slash.
TEST(OmbrixConfigTest, APIURLJoinsTrimmedBaseAndEndpointWithOneSlash) {
  const std::vector<URLRow> rows = {
      {"https://x.example/api/v1", "apps/1/devices", "https://x.example/api/v1/apps/1/devices"},
      {"https://x.example/api/v1", "/apps", "https://x.example/api/v1/apps"},
      {"https://x.example/api/v1", "//apps", "https://x.example/api/v1//apps"},
      {"https://x.example/api/v1/", "apps", "https://x.example/api/v1//apps"},
      {" https://x.example\n", "apps", "https://x.example/apps"},
      {"\t\r\nhttps://x.example \u3000", "a", "https://x.example/a"},
      {"\u00A0https://x.example\u2028\u0085", "a", "https://x.example/a"},
      {"https://x.example/a b", " e ", "https://x.example/a b/ e "},
      {"", "apps", "/apps"},
      {"https://x.example", "", "https://x.example/"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(OmbrixConfig("a", "k", row.baseURL).apiURL(row.endpoint), row.expected)
        << row.baseURL << " + " << row.endpoint;
}

TEST(OmbrixConfigTest, EndpointURLsInsertTheAppIdUnchanged) {
  // The base's trailing space is trimmed in endpoint URLs but kept by baseURL(). The app id is
  // inserted with its space, unescaped.
  const OmbrixConfig config("app 7", "k", "https://x.example/api/v1 ");
  EXPECT_EQ(config.deviceRegistrationURL(), "https://x.example/api/v1/apps/app 7/devices");
  EXPECT_EQ(config.statisticsReportURL(),
            "https://x.example/api/v1/apps/app 7/push/statistics/report");
  EXPECT_EQ(config.baseURL(), "https://x.example/api/v1 ");
}

// Only emptiness fails: whitespace-only texts are valid.
TEST(OmbrixConfigTest, ValidityNeedsThreeNonEmptyTexts) {
  EXPECT_TRUE(OmbrixConfig("a", "k", "u").isValid());
  EXPECT_TRUE(OmbrixConfig(" ", " ", " ").isValid());
  EXPECT_FALSE(OmbrixConfig("", "k", "u").isValid());
  EXPECT_FALSE(OmbrixConfig("a", "", "u").isValid());
  EXPECT_FALSE(OmbrixConfig("a", "k", "").isValid());
}

// Five lines with no final newline; the app key is left out.
TEST(OmbrixConfigTest, DescriptionShowsFiveLinesAndNeverTheAppKey) {
  const OmbrixConfig config("app1", "secret-key-123", "https://x.example/api");
  EXPECT_EQ(config.description(), "OmbrixConfig:\n"
                                  "- AppID: app1\n"
                                  "- BaseURL: https://x.example/api\n"
                                  "- Environment: custom(https://x.example/api)\n"
                                  "- Valid: true");
  EXPECT_EQ(config.description().find("secret-key-123"), std::string::npos);
  EXPECT_EQ(OmbrixConfig("a", "k", "").description(),
            "OmbrixConfig:\n- AppID: a\n- BaseURL: \n- Environment: custom()\n- Valid: false");
}

// Keys come in a fixed order, with the environment's raw value last. The second literal needs the
// js delimiter because the text contains `)"`, which would end a plain raw string.
TEST(OmbrixConfigTest, EncodesFourKeysWithTheEnvironmentText) {
  EXPECT_EQ(
      *encodeJSON(OmbrixConfig("a", "k", "http://localhost:1")),
      R"({"app_id":"a","app_key":"k","base_url":"http://localhost:1","environment":"development"})");
  EXPECT_EQ(
      *encodeJSON(OmbrixConfig("a", "k", "https://x.example")),
      R"js({"app_id":"a","app_key":"k","base_url":"https://x.example","environment":"custom(https://x.example)"})js");
}

// Decoding works with no environment key, ignores a claimed production for a localhost URL and an
// unknown key, and round-trips a base with a leading space unchanged.
TEST(OmbrixConfigTest, DecodingDerivesTheEnvironmentAgain) {
  const auto withoutEnvironment =
      decodeJSON<OmbrixConfig>(R"({"app_id":"a","app_key":"k","base_url":"https://x.example"})");
  ASSERT_TRUE(withoutEnvironment);
  EXPECT_EQ(*withoutEnvironment, OmbrixConfig("a", "k", "https://x.example"));

  const auto claimsProduction = decodeJSON<OmbrixConfig>(
      R"({"app_id":"a","app_key":"k","base_url":"http://localhost","environment":"production","x":[1]})");
  ASSERT_TRUE(claimsProduction);
  EXPECT_EQ(claimsProduction->environment(), OmbrixEnvironment::development());

  const OmbrixConfig original("id", "key", " https://" + std::string(OmbrixConfig::defaultHost));
  const auto roundTrip = decodeJSON<OmbrixConfig>(*encodeJSON(original));
  ASSERT_TRUE(roundTrip);
  EXPECT_EQ(*roundTrip, original);
}

TEST(OmbrixConfigTest, DecodingFailsWithoutEachRequiredText) {
  // Cases: a missing key, a text of the wrong type or null, a non-object top level, truncated JSON
  // and empty input. Each must fail with a non-empty description.
  const std::vector<const char*> cases = {
      R"({"app_id":"a","base_url":"u"})",
      R"({"app_id":"a","app_key":5,"base_url":"u"})",
      R"({"app_id":"a","app_key":null,"base_url":"u"})",
      R"({"app_key":"k","base_url":"u"})",
      R"({"app_id":"a","app_key":"k"})",
      R"({"app_id":["a"],"app_key":"k","base_url":"u"})",
      R"(["a","k","u"])",
      R"("a")",
      R"({"app_id":"a","app_key":"k","base_url":"u")",
      "",
  };
  for (const auto* json : cases) {
    const auto decoded = decodeJSON<OmbrixConfig>(json);
    EXPECT_FALSE(decoded) << json;
    if (!decoded) {
      EXPECT_FALSE(decoded.error().description.empty());
    }
  }
}

// The error description names the missing key.
TEST(OmbrixConfigTest, DecodingErrorNamesTheMissingKey) {
  const auto decoded = decodeJSON<OmbrixConfig>(R"({"app_id":"a","base_url":"u"})");
  ASSERT_FALSE(decoded);
  EXPECT_NE(decoded.error().description.find("app_key"), std::string::npos);
}

struct EnvironmentJSONRow {
  const char* json;
  std::optional<OmbrixEnvironment> expected;
};

// Decoding falls back to production for an unknown or differently cased type, and ignores a value
// alongside production. Custom without a text value fails, as do a type that is not text, a
// missing type, and a non-object.
TEST(OmbrixEnvironmentTest, JSONFormOfItsOwn) {
  EXPECT_EQ(*serializeJSON(OmbrixEnvironment::production().toJSON()), R"({"type":"production"})");
  EXPECT_EQ(*serializeJSON(OmbrixEnvironment::development().toJSON()), R"({"type":"development"})");
  EXPECT_EQ(*serializeJSON(OmbrixEnvironment::custom("u").toJSON()),
            R"({"type":"custom","value":"u"})");

  const std::vector<EnvironmentJSONRow> rows = {
      {R"({"type":"production"})", OmbrixEnvironment::production()},
      {R"({"type":"development"})", OmbrixEnvironment::development()},
      {R"({"type":"custom","value":"u"})", OmbrixEnvironment::custom("u")},
      {R"({"type":"staging"})", OmbrixEnvironment::production()},
      {R"({"type":"Development"})", OmbrixEnvironment::production()},
      {R"({"type":"production","value":7})", OmbrixEnvironment::production()},
      {R"({"type":"custom"})", std::nullopt},
      {R"({"type":"custom","value":null})", std::nullopt},
      {R"({"type":"custom","value":1})", std::nullopt},
      {R"({"type":1})", std::nullopt},
      {R"({})", std::nullopt},
      {R"("production")", std::nullopt},
  };
  for (const auto& row : rows) {
    const auto decoded = decodeJSON<OmbrixEnvironment>(row.json);
    EXPECT_EQ(decoded.has_value(), row.expected.has_value()) << row.json;
    if (decoded && row.expected) {
      EXPECT_EQ(*decoded, *row.expected) << row.json;
    }
  }
}

} // namespace
} // namespace ombrix
