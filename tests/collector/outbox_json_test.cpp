// The upload bodies byte for byte: a small fixed store written as the service receives it (golden
// files under fixtures/upload, small enough to read), the string escapes, text that is not UTF-8,
// numbers at their limits, and the key order of every nested record.
#include "collector/outbox_json.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/utf8.hpp"
#include "support/store_fixture.hpp"

namespace vigil {
namespace {

using nlohmann::ordered_json;

// Reads the fixture as raw bytes, so line endings reach the comparison untranslated; a file that
// cannot be opened gives an empty string, and the comparison fails instead of throwing.
std::string golden(const std::string& name) {
  std::ifstream in(std::string(VIGIL_TEST_FIXTURES) + "/upload/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  if (!text.empty() && text.back() == '\n') text.pop_back();  // the file's own last line break
  return text;
}

// Two sessions of Codex, their hourly rows, commits, pull-request links, an account and two
// captured texts; one session of Claude Code that a Codex batch must not carry.
class FixedStore : public test::StoreTest {
 protected:
  FixedStore() {
    // The prompt is joined with char(10) and char(9), so it holds a real line feed and tab for the
    // writer to escape; the backslash in src\auth is literal because SQL strings do not escape it.
    // Times come with and without milliseconds, 'café' puts non-ASCII bytes in the remote and the
    // name, and the second commit leaves ai_additions NULL.
    db().exec(R"sql(
      INSERT INTO sessions(tool,session_id,started_at,last_activity_at,tool_version,branch,entrypoint,
                           is_subagent,parent_session_id,account_ref,remote,name,git_branch,version)
      VALUES ('codex','019a-main','2025-03-01T10:00:00.123Z','2025-03-01T11:30:00.000Z','0.46.0',
              'tool-branch','cli',0,NULL,'acct-1','github.com/acme/café','café/ü','main',3),
             ('codex','019a-sub','2025-03-01T10:05:00.000Z','2025-03-01T10:06:00.000Z',NULL,NULL,
              NULL,1,'019a-main',NULL,NULL,NULL,NULL,1),
             ('claude_code','other','2025-03-01T09:00:00.000Z','2025-03-01T09:01:00.000Z',NULL,NULL,
              NULL,0,NULL,NULL,NULL,NULL,NULL,1);
      INSERT INTO usage_hourly(tool,session_id,hour,model,tier,route,funding,requests,input,output,
                               cache_read,cw5,cw1h,reasoning,version)
      VALUES ('codex','019a-main','2025-03-01T10:00:00Z','gpt-5','standard','openai','subscription',
              3,1200,340,5000,0,0,120,1),
             ('codex','019a-main','2025-03-01T11:00:00Z','gpt-5','standard','openai','subscription',
              1,80,12,0,0,0,0,2),
             ('codex','019a-sub','2025-03-01T10:00:00Z','gpt-5-mini','flex','openai','api',
              2,10,0,0,4,5,0,1);
      INSERT INTO commits(tool,repo_remote,sha,session_id,committed_at,additions,deletions,
                          ai_additions,files_changed)
      VALUES ('codex','github.com/acme/café','c0ffee','019a-main','2025-03-01T10:40:00.000Z',12,3,9,2),
             ('codex','github.com/acme/café','bead01','019a-main','2025-03-01T11:10:00Z',1,0,NULL,1);
      INSERT INTO pr_links(tool,session_id,url,host,number,evidence)
      VALUES ('codex','019a-main','https://github.com/acme/cafe/pull/7','github.com',7,'gh_pr_create'),
             ('codex','019a-main','https://github.com/acme/cafe/pull/8','github.com',8,'url_in_output'),
             ('codex','019a-main','https://github.com/acme/cafe/pull/9','github.com',9,'url_in_output');
      INSERT INTO accounts(tool,account_ref,acct_tool,email,account_id,org_id,plan)
      VALUES ('codex','acct-1','codex','me@example.com','user-1',NULL,'plus');
      INSERT INTO content(tool,item_id,session_id,ts,kind,tool_name,text,redactions)
      VALUES ('codex','a1','019a-main','2025-03-01T10:00:01.500Z','user_prompt',NULL,
              'Fix the "login" bug' || char(10) || 'in src\auth' || char(9) || 'now',0),
             ('codex','b2','019a-main','2025-03-01T10:00:09.000Z','tool_result','shell',
              'token=[REDACTED] ok',1);
    )sql");
  }

  // build_usage_batch answers either with an error or with no batch at all; both throw here, so a
  // fixture test fails with a message instead of dereferencing an empty value.
  IngestBatch usage_batch() {
    auto b = build_usage_batch(collector_, Tool::codex);
    if (!b || !*b) throw std::runtime_error("no usage batch");
    return **b;
  }
  ContentBatch content_batch() {
    auto b = build_content_batch(collector_, Tool::codex);
    if (!b || !*b) throw std::runtime_error("no content batch");
    return **b;
  }
};

// On a mismatch the streamed text prints the whole actual body so it can be set against the golden
// file; the preview here is cut at two entries per list.
TEST_F(FixedStore, BodiesAreByteForByteTheGoldenFiles) {
  const auto usage = usage_batch();
  EXPECT_EQ(write_ingest_body(usage), golden("ingest_body.json")) << write_ingest_body(usage);
  EXPECT_EQ(write_content_body(content_batch()), golden("content_body.json"))
      << write_content_body(content_batch());
  EXPECT_EQ(write_ingest_preview(usage, 2), golden("preview.json")) << write_ingest_preview(usage, 2);
}

TEST_F(FixedStore, ThePreviewIsTheBodyIndentedWithItsLongListsCut) {
  const auto batch = usage_batch();
  // Three links and three hourly rows make sure a cut at two really drops something; sessions and
  // commits hold two each, so they stay whole.
  ASSERT_EQ(batch.pr_links.size(), 3u);
  ASSERT_EQ(batch.usage_hourly.size(), 3u);

  // Cut by hand from the body, indented by the JSON library: the same text.
  auto expected = ordered_json::parse(write_ingest_body(batch));
  // ordered_json keeps keys in the order the body wrote them, so trimming these four lists to two
  // entries (pr_links 3 to 2, usage_hourly 3 to 2) gives the expected preview; tool_accounts is
  // not in the list and is expected untouched.
  for (const char* list : {"sessions", "usage_hourly", "commits", "pr_links"}) {
    auto& a = expected[list];
    if (a.size() > 2) a.erase(a.begin() + 2, a.end());
  }
  // dump(2) indents by two spaces, so the preview must match that layout exactly, not merely parse
  // to the same value.
  EXPECT_EQ(write_ingest_preview(batch, 2), expected.dump(2));

  // Nothing cut: the body's own value, indented.
  EXPECT_EQ(write_ingest_preview(batch, 1000), ordered_json::parse(write_ingest_body(batch)).dump(2));

  // Empty lists stay, as [].
  IngestBatch lone = batch;
  // Clearing four lists and the first session leaves one session and nothing else, which checks
  // that empty lists are written as [] in both the preview and the compact body instead of being
  // dropped.
  lone.usage_hourly.clear();
  lone.commits.clear();
  lone.pr_links.clear();
  lone.tool_accounts.clear();
  lone.sessions.erase(lone.sessions.begin());
  EXPECT_EQ(write_ingest_preview(lone, 2), ordered_json::parse(write_ingest_body(lone)).dump(2));
  // The compact body puts no spaces after commas or colons, and the four lists follow one another
  // in this order.
  EXPECT_NE(
      write_ingest_body(lone).find(R"("usage_hourly":[],"commits":[],"pr_links":[],"tool_accounts":[])"),
      std::string::npos);
}

// Walks an object's members in stored order; for ordered_json that is the order the parsed text
// held, so this reads out the writer's own key order.
std::vector<std::string> keys(const ordered_json& object) {
  std::vector<std::string> out;
  for (const auto& [k, v] : object.items()) out.push_back(k);
  return out;
}

TEST_F(FixedStore, EveryRecordKeepsTheServicesKeyOrder) {
  const auto body = ordered_json::parse(write_ingest_body(usage_batch()));
  using K = std::vector<std::string>;
  EXPECT_EQ(keys(body), (K{"schema", "collector_version", "parser_version", "tool", "sessions",
                           "usage_hourly", "commits", "pr_links", "tool_accounts"}));
  // Every session, the subagent one with mostly NULL fields included, must carry every key, so
  // NULL values are written as null and never left out.
  for (const auto& s : body["sessions"]) {
    EXPECT_EQ(keys(s), (K{"session_id", "started_at", "last_activity_at", "tool_version", "project",
                          "entrypoint", "is_subagent", "parent_session_id", "account_ref"}));
    EXPECT_EQ(keys(s["project"]), (K{"remote", "name", "branch"}));
  }
  EXPECT_EQ(keys(body["usage_hourly"][0]),
            (K{"session_id", "hour", "model", "tier", "route", "funding", "requests", "input_tokens",
               "output_tokens", "cache_read_tokens", "cache_write_5m_tokens", "cache_write_1h_tokens",
               "reasoning_tokens"}));
  // The commit's own facts first, its session fourth; a link's number between host and evidence.
  EXPECT_EQ(keys(body["commits"][0]), (K{"repo_remote", "sha", "committed_at", "session_id", "additions",
                                         "deletions", "ai_additions", "files_changed"}));
  EXPECT_EQ(keys(body["pr_links"][0]), (K{"session_id", "url", "host", "number", "evidence"}));
  EXPECT_EQ(keys(body["tool_accounts"][0]), (K{"tool", "email", "account_id", "org_id", "plan"}));

  // The content item's text sits just before redactions, which written() below depends on.
  const auto content = ordered_json::parse(write_content_body(content_batch()));
  EXPECT_EQ(keys(content), (K{"schema", "tool", "items"}));
  EXPECT_EQ(keys(content["items"][0]),
            (K{"session_id", "item_id", "ts", "kind", "tool_name", "text", "redactions"}));
}

// One item with only the tool name, text and redactions set, under the tool "t"; every other field
// keeps its default.
ContentBatch one_item(const std::string& tool_name, const std::string& text, std::uint32_t redactions = 0) {
  ContentBatch b;
  b.tool = "t";
  b.items.emplace_back();
  b.items[0].tool_name = tool_name;
  b.items[0].text = text;
  b.items[0].redactions = redactions;
  return b;
}

// A text alone in a content item, as the body writes it.
std::string written(const std::string& text) {
  // Cuts out the text's JSON value: it starts 7 bytes after "text": (the marker's own length) and
  // ends at the first ,"redactions". Inside a JSON string every quote is escaped, so that marker
  // cannot turn up within the written text.
  const auto body = write_content_body(one_item("x", text));
  const auto at = body.find(R"("text":)") + 7;
  return body.substr(at, body.find(R"(,"redactions")") - at);
}

TEST(UploadJson, StringsEscapeOnlyWhatJsonRequires) {
  const struct {
    std::string text;
    std::string json;
  } cases[] = {
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\src", R"("C:\\src")"},
      {"a\tb\nc\rd\be\ff", R"("a\tb\nc\rd\be\ff")"},
      {std::string("\x01\x1f\x00x", 4), R"("\u0001\u001f\u0000x")"},
      {"a/b \x7f", "\"a/b \x7f\""},                                          // solidus and DEL unchanged
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},  // never \u-escaped
      {"", R"("")"},
  };
  for (const auto& c : cases) EXPECT_EQ(written(c.text), c.json) << c.text;
}

// Each case expects every bad byte sequence replaced by U+FFFD, encoded EF BF BD: the surrogate's
// three bytes give three replacements, the cut sequence at the end gives two, and the overlong
// pair gives two while the quotes around it are still escaped as usual.
TEST(UploadJson, TextThatIsNotUtf8GoesOutMendedAndTheBodyStaysValidJson) {
  const struct {
    std::string text;
    std::string json;
  } cases[] = {
      {"a\xff"
       "b",
       "\"a\xef\xbf\xbd"
       "b\""},                                                           // a byte that starts nothing
      {"\xc3(", "\"\xef\xbf\xbd(\""},                                    // a lead byte without its tail
      {"x\xed\xa0\x80y", "\"x\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdy\""},  // an encoded surrogate
      {"end\xe2\x82", "\"end\xef\xbf\xbd\xef\xbf\xbd\""},                // cut short at the end
      {"\"\xc0\xaf\"", "\"\\\"\xef\xbf\xbd\xef\xbf\xbd\\\"\""},          // overlong, between quotes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(written(c.text), c.json);
    // The same bad text also goes in as the tool name, so two fields are mended in one body; the
    // whole body must then be valid UTF-8 and parse as JSON.
    const auto body = write_content_body(one_item(c.text, c.text));
    EXPECT_TRUE(is_valid_utf8(body));
    EXPECT_TRUE(ordered_json::accept(body)) << body;
  }
  // Keys of every record kind pass through the same writer.
  IngestBatch b;
  b.tool = "codex\xff";
  b.sessions.emplace_back();
  b.sessions[0].session_id = "s\xfe";
  b.sessions[0].project.name = "p\x80";
  b.sessions[0].account_ref = "\xc3";
  b.tool_accounts.emplace_back();
  b.tool_accounts[0].email = "\xe2\x82";
  EXPECT_TRUE(is_valid_utf8(write_ingest_body(b)));
  EXPECT_TRUE(is_valid_utf8(write_ingest_preview(b, 2)));
}

// Token counts are signed 64-bit and go out as written, negatives included, with no clamping and
// no exponent; fields left at their defaults show as 0, and ai_additions left unset shows as null.
TEST(UploadJson, NumbersArePlainDecimalAtEveryLimit) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  IngestBatch b;
  b.usage_hourly.emplace_back();
  b.usage_hourly[0].tokens.input = -5;
  b.usage_hourly[0].tokens.output = kMax;
  b.usage_hourly[0].tokens.cache_read = kMin;
  b.commits.emplace_back();
  b.commits[0].additions = 1;
  b.commits[0].files_changed = -1;
  b.pr_links.emplace_back();
  const auto body = write_ingest_body(b);
  // One search checks both the digits and that these four fields sit side by side in this order.
  EXPECT_NE(body.find(R"("requests":0,"input_tokens":-5,"output_tokens":9223372036854775807,)"
                      R"("cache_read_tokens":-9223372036854775808,)"),
            std::string::npos)
      << body;
  // The closing brace right after files_changed shows that it is the commit's last key.
  EXPECT_NE(body.find(R"("additions":1,"deletions":0,"ai_additions":null,"files_changed":-1})"),
            std::string::npos);
  EXPECT_NE(body.find(R"("number":0,)"), std::string::npos);

  EXPECT_NE(write_content_body(one_item("x", "", 0)).find(R"("redactions":0})"), std::string::npos);
  // 4'294'967'295 is the largest 32-bit unsigned value; it must print whole, not wrapped to a
  // negative number.
  const auto most = write_content_body(one_item("x", "", 4'294'967'295u));
  EXPECT_NE(most.find(R"("redactions":4294967295})"), std::string::npos) << most;
}

}  // namespace
}  // namespace vigil
