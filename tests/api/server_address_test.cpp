// Service addresses: the check, its normal form, and how endpoint addresses are made from a base.
#include <gtest/gtest.h>

#include <string>

#include "app/api/client.hpp"
#include "app/api/server_address.hpp"

namespace vigil::api {
namespace {

TEST(ServerAddressCheck, GivesTheNormalFormOrTheFirstFailingRule) {
  struct Case {
    std::string text;
    std::string want;  // the normal form, or the error sentence
    bool ok;
  };
  const std::string creds = "The address must not contain credentials, a query or a fragment.";
  const Case cases[] = {
      {"  https://Example.COM  ", "https://example.com/", true},
      {"\xc2\xa0https://example.com/base\xe3\x80\x80", "https://example.com/base", true},  // Unicode spaces
      {"HTTPS://Example.com:8443/Base/", "https://example.com:8443/Base/", true},
      {"https://@example.com", "https://example.com/", true},  // an empty user name is none
      {"https://user@example.com", creds, false},
      {"https://:secret@example.com", creds, false},
      {"https://example.com/?q=1", creds, false},
      {"https://example.com/#top", creds, false},
      {"http://example.com", "Only https:// addresses are allowed.", false},
      {"ftp://example.com", "The address must start with https://", false},
      {"example.com", "That is not a valid URL.", false},
      {"", "That is not a valid URL.", false},
  };
  for (const auto& c : cases) {
    const auto got = check_server_address(c.text);
    if (c.ok) {
      ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().message;
      EXPECT_EQ(*got, c.want) << c.text;
    } else {
      ASSERT_FALSE(got.has_value()) << c.text << " gave " << *got;
      EXPECT_EQ(got.error().message, c.want) << c.text;
      EXPECT_EQ(got.error().kind, ErrorKind::invalid_input);
    }
  }
}

TEST(JoinUrl, DropsEveryTrailingSlashOfTheBase) {
  EXPECT_EQ(join_url("https://h/", "/v1/desktop/me"), "https://h/v1/desktop/me");
  EXPECT_EQ(join_url("https://h:8443/base", "/v1/desktop/me"), "https://h:8443/base/v1/desktop/me");
  EXPECT_EQ(join_url("https://h/base///", "/v1/desktop/me"), "https://h/base/v1/desktop/me");
}

TEST(AppendSegments, AddsOneEncodedSegmentEach) {
  EXPECT_EQ(append_segments("https://h/", {"v1", "desktop", "tool-accounts", "acc_1-2"}),
            "https://h/v1/desktop/tool-accounts/acc_1-2");
  EXPECT_EQ(append_segments("https://h/base/", {"v1", "x"}), "https://h/base/v1/x");
  EXPECT_EQ(append_segments("https://h/base", {"a/b c?#"}), "https://h/base/a%2Fb%20c%3F%23");
}

TEST(BuildApiClient, ChecksTheDashboardAddressAndThenTheIngestAddress) {
  const auto built = build_api_client(" https://Web.example ", "https://ingest.example/v1base/");
  ASSERT_TRUE(built.has_value()) << built.error().message;
  EXPECT_EQ(built->dashboard_url, "https://web.example/");
  EXPECT_EQ(built->ingest_url, "https://ingest.example/v1base/");
  EXPECT_NE(built->http, nullptr);

  const auto web_first = build_api_client("http://web.example", "ftp://ingest.example");
  ASSERT_FALSE(web_first.has_value());
  EXPECT_EQ(web_first.error().message, "Only https:// addresses are allowed.");
  const auto ingest = build_api_client("https://web.example", "ftp://ingest.example");
  ASSERT_FALSE(ingest.has_value());
  EXPECT_EQ(ingest.error().message, "The address must start with https://");
}

}  // namespace
}  // namespace vigil::api
