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

// Control characters are refused wherever they are (a NUL must not end the address early), and
// an accepted address checked again comes back unchanged, so a stored address never drifts.
TEST(ServerAddressCheck, RefusesControlCharactersAndGivesAFixedPoint) {
  using namespace std::string_literals;
  const std::string refused[] = {
      "https://a.example\0.evil/"s,
      "https://a.example/\0"s,
      "https://a.exa\tmple/",
      "https://a.example/a\x1f",
      "https://a.example/\x7f",
      "https://a.example/a\xc2\x85"
      "b",                // U+0085, a C1 control
      "https://s%2541/",  // the host decodes to "s%41", which is no host name
      "https://s%%444/",
  };
  for (const auto& text : refused) {
    const auto got = check_server_address(text);
    ASSERT_FALSE(got.has_value()) << text << " gave " << *got;
    EXPECT_EQ(got.error().message, "That is not a valid URL.") << text;
  }
  const std::string accepted[] = {
      "https://s/\xe3\x80\x80",  // the trailing U+3000 is white space
      "https://s/\xe3\x80\x80x", "https://s/\xe3\x80\x80/.", "https://s/a/../b",         "https://S%41/",
      "https://s/%2541",         "https://[::1]:8443/x",     "https://xn--4ca.example/",
  };
  for (const auto& text : accepted) {
    const auto once = check_server_address(text);
    ASSERT_TRUE(once.has_value()) << text << ": " << once.error().message;
    const auto twice = check_server_address(*once);
    ASSERT_TRUE(twice.has_value()) << *once << ": " << twice.error().message;
    EXPECT_EQ(*twice, *once) << text;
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
  // An empty segment is an empty path segment, whatever bytes follow the view.
  const std::string_view empty = std::string_view("xyz").substr(0, 0);
  EXPECT_EQ(append_segments("https://h/", {"a", empty, "b"}), "https://h/a//b");
  EXPECT_EQ(append_segments("https://h/", {empty}), "https://h/");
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
