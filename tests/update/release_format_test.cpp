// The release manifest, versions and the download progress: the pure rules behind a check.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "app/update/manifest.hpp"
#include "app/update/progress.hpp"
#include "app/update/version.hpp"

namespace vigil::app::update {
namespace {

// Parses the version or throws, so a malformed literal in a table fails loudly instead of being
// compared as an error value.
Version v(std::string_view text) {
  auto parsed = parse_version(text);
  if (!parsed) throw std::runtime_error("bad version " + std::string(text));
  return *parsed;
}

TEST(VersionTest, OrdersBySemanticPrecedence) {
  // Each is below the next.
  const std::vector<std::string_view> ascending = {"0.4.2",
                                                   "0.4.3-alpha",
                                                   "0.4.3-alpha.1",
                                                   "0.4.3-alpha.beta",
                                                   "0.4.3-beta",
                                                   "0.4.3-beta.2",
                                                   "0.4.3-beta.11",
                                                   "0.4.3-rc.1",
                                                   "0.4.3",
                                                   "0.4.10",
                                                   "0.10.0",
                                                   "1.0.0",
                                                   "18446744073709551615.0.0"};
  // Only neighbours are compared, which orders the whole list by transitivity. The list shows that
  // a prerelease ranks below its release and that numeric identifiers compare as numbers: beta.2
  // is below beta.11. An alphanumeric identifier ranks above a numeric one: alpha.1 is below
  // alpha.beta. A shorter prerelease ranks below a longer one with the same start.
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    EXPECT_LT(v(ascending[i]), v(ascending[i + 1])) << ascending[i] << " < " << ascending[i + 1];
  }
  // Build metadata takes no part in the comparison.
  EXPECT_EQ(v("0.5.0+build.7"), v("0.5.0"));
}

TEST(VersionTest, RefusesWhatIsNotASemanticVersion) {
  // The refused texts include leading zeros in a number or a numeric identifier, empty
  // identifiers, a trailing - or +, an underscore, surrounding spaces, a v prefix, a wrong count
  // of parts, and a major number one past the largest accepted.
  for (std::string_view text :
       {"", "0.5", "0.5.0.1", "v0.5.0", " 0.5.0", "0.5.0 ", "01.5.0", "0.5.0-", "0.5.0-01", "0.5.0-a..b",
        "0.5.0+", "0.5.0-a_b", "18446744073709551616.0.0", "-1.0.0", "0.x.0"}) {
    EXPECT_FALSE(parse_version(text)) << '"' << text << '"';
  }
}

// Holds two platforms. Only the linux-x86_64 entry is taken, and its notes keep their spaces and
// newline.
constexpr const char* kManifest = R"({
  "version": "0.5.0",
  "notes": "  Faster scans.\n",
  "pub_date": "2025-05-01T10:00:00Z",
  "platforms": {
    "windows-x86_64": {"url": "https://example.com/win.msi", "signature": "d2lu"},
    "linux-x86_64": {"url": "https://example.com/vigil.tar.zst", "signature": "c2ln"}
  }
})";

TEST(ManifestTest, ReadsThisPlatformsRelease) {
  auto release = parse_manifest(kManifest);
  ASSERT_TRUE(release) << release.error().message;
  EXPECT_EQ(*release, (Release{"0.5.0", "  Faster scans.\n", "https://example.com/vigil.tar.zst", "c2ln"}));
}

TEST(ManifestTest, RefusesManifestsItCannotUse) {
  // Returns the manifest text with one key set, or with it erased when the value is the discarded
  // sentinel.
  auto with = [](const std::string& key, const nlohmann::json& value) {
    auto doc = nlohmann::json::parse(kManifest);
    if (value.is_discarded()) {
      doc.erase(key);
    } else {
      doc[key] = value;
    }
    return doc.dump();
  };
  const nlohmann::json gone(nlohmann::json::value_t::discarded);
  // The entries cover text that is empty, not an object or cut short; a missing or mistyped
  // version; mistyped notes; no platforms, or only another platform's; a missing signature or a
  // non-string URL; and an entry that is not an object. The deep case inserts 100,000 opening
  // brackets after the first brace, which must be refused without the process ending. The NUL case
  // must not ignore what follows the byte.
  const std::vector<std::string> bad = {
      "", "[]", "{\"version\": \"0.5.0\",", with("version", gone), with("version", "five"),
      with("version", 5), with("notes", 3), with("platforms", gone),
      with("platforms", {{"windows-x86_64", {{"url", "https://x"}, {"signature", "s"}}}}),
      with("platforms", {{"linux-x86_64", {{"url", "https://x"}}}}),
      with("platforms", {{"linux-x86_64", {{"url", 1}, {"signature", "s"}}}}),
      with("platforms", {{"linux-x86_64", "https://x"}}),
      // Hostile answers: nesting that would end the process, and text a NUL byte would hide.
      with("extra", gone).insert(1, "\"deep\":" + std::string(100'000, '[') + ","),
      kManifest + std::string(1, '\0') + "junk"};
  for (const auto& text : bad) {
    auto release = parse_manifest(text);
    EXPECT_FALSE(release) << text;
    if (!release) {
      EXPECT_EQ(release.error().kind, ErrorKind::invalid_input);
    }
  }
  // Absent and null notes are the same; pub_date is not needed.
  auto plain = parse_manifest(with("notes", nullptr));
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->notes);
  EXPECT_TRUE(parse_manifest(with("pub_date", gone)));
}

TEST(ManifestTest, OnlyANewerVersionIsAnUpdate) {
  const Release release{"0.5.0", std::nullopt, "https://x", "s"};
  // The release counts as an update only when it is strictly above the running version. 0.5.0 is
  // above its own rc.1 but not above itself or 0.6.0.
  EXPECT_TRUE(newer_than(release, v("0.4.3")));
  EXPECT_TRUE(newer_than(release, v("0.5.0-rc.1")));
  EXPECT_FALSE(newer_than(release, v("0.5.0")));
  EXPECT_FALSE(newer_than(release, v("0.6.0")));
}

TEST(ManifestTest, BlankNotesShowAsNullOthersUntrimmed) {
  const struct {
    std::optional<std::string> notes;
    std::string json;
  } cases[] = {
      {std::nullopt, R"({"version":"0.5.0","notes":null})"},
      {" \n\t\r\n ", R"({"version":"0.5.0","notes":null})"},
      {"\u00a0\u2003", R"({"version":"0.5.0","notes":null})"},
      {"  Fixes.\n", R"({"version":"0.5.0","notes":"  Fixes.\n"})"},
  };
  for (const auto& c : cases) {
    // The notes go through update_info and its JSON form. Notes made only of whitespace, including
    // the no-break and em spaces, become null; any other notes pass through untrimmed.
    EXPECT_EQ(update_info_json(update_info(Release{"0.5.0", c.notes, "https://x", "s"})).dump(), c.json);
  }
}

TEST(DownloadProgressTest, TellsEachWholePercentOnce) {
  DownloadProgress progress;
  std::vector<int> told;
  auto feed = [&](std::size_t piece, std::optional<std::uint64_t> total) {
    // Records only the percents that add reports.
    if (auto p = progress.add(piece, total)) told.push_back(*p);
  };
  // Each 10 bytes of 1,000 cross a whole percent, so 1 to 100 are each reported once. The pieces
  // in between report nothing.
  for (int i = 0; i < 1000; ++i) feed(1, 1000);  // 1,000 pieces: 100 changes
  ASSERT_EQ(told.size(), 100u);
  for (std::size_t i = 0; i < told.size(); ++i) EXPECT_EQ(told[i], static_cast<int>(i) + 1);

  DownloadProgress unknown;
  // With no total there is no percent to report.
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(unknown.add(100, std::nullopt));  // stays 0, never told

  DownloadProgress beyond;  // more than announced, or an announced 0: at most 100
  // 500 of 100 is capped at 100. It is reported once, so the second add reports nothing.
  EXPECT_EQ(beyond.add(500, 100), std::optional<std::uint8_t>(100));
  EXPECT_FALSE(beyond.add(500, 100));
  DownloadProgress zero;
  // An announced total of 0 counts as complete on the first piece.
  EXPECT_EQ(zero.add(1, 0), std::optional<std::uint8_t>(100));

  DownloadProgress whole;  // a single piece with the whole package
  // A single piece of the whole size goes straight to 100.
  EXPECT_EQ(whole.add(7, 7), std::optional<std::uint8_t>(100));
}

}  // namespace
}  // namespace vigil::app::update
