/*
 * Tests the helpers that fill a RecordSink: push_usage, touch_session and session_entry,
 * push_content, push_ai_lines with line_hash, plus account_ref, the timestamp converters and the
 * pull-request link helpers. sink builds a sink with three fixed instants, a look-back cutoff, a
 * content cutoff and an install time, whose order decides what is kept. Most tests are case
 * tables, and each failing check streams the case name.
 */
#include "collector/records.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "base/time.hpp"

namespace vigil {
namespace {

// The look-back starts on Jan 1, content capture on Feb 15, and the install is on Mar 1. The
// PushContent cases sit on either side of these.
constexpr const char* kCutoff = "2026-01-01T00:00:00.000Z";
constexpr const char* kInstalled = "2026-03-01T00:00:00.000Z";
constexpr const char* kContentCutoff = "2026-02-15T00:00:00.000Z";

RecordSink sink(bool capture = true) {
  RecordSink s;
  s.lookback_cutoff = kCutoff;
  s.installed_at = kInstalled;
  s.content_cutoff = kContentCutoff;
  s.capture = capture;
  return s;
}

TsHour at(const char* ts) {
  // Dereferenced unchecked, so only valid timestamp texts may be passed.
  return *ts_hour_from_text(ts);
}

TEST(PushUsage, KeepsOnlyRecordsWithTokensAModelAndATimeInsideTheLookBack) {
  struct Case {
    const char* name;
    const char* model;
    const char* ts;
    PushCounts counts;
    bool kept;
  };
  const Case cases[] = {
      {"reasoning alone", "m", "2026-02-01T00:00:00.000Z", {0, 0, 0, 0, 50}, false},
      {"blank model", " \t ", "2026-02-01T00:00:00.000Z", {1, 0, 0, 0, 0}, false},
      {"at the cutoff", "m", kCutoff, {1, 0, 0, 0, 0}, true},
      {"a millisecond early", "m", "2025-12-31T23:59:59.999Z", {1, 0, 0, 0, 0}, false},
      {"cache write only", "m", "2026-02-01T00:00:00.000Z", {0, 0, 0, 3, 0}, true},
  };
  for (const auto& c : cases) {
    auto s = sink();
    EXPECT_EQ(push_usage(s, "s1", "k", at(c.ts), c.model, "api", c.counts), c.kept) << c.name;
    EXPECT_EQ(s.usage.size(), c.kept ? 1u : 0u) << c.name;
    // A kept record also opens its session's entry in the sink, and a dropped one does not.
    EXPECT_EQ(s.sessions.contains("s1"), c.kept) << c.name;
  }
}

TEST(PushUsage, NormalisesCountersAndFillsTheRecord) {
  auto s = sink();
  // The negative fourth counter and a reasoning count above output test normalisation: the checks
  // below expect the cache writes at 0 and reasoning at 20, the output count.
  ASSERT_TRUE(push_usage(s, "s1", "req-1", at("2026-02-01T10:15:00.250Z"), "  claude-x  ", "anthropic",
                         {100, 20, 0, -5, 30}));
  const UsageRecord& r = s.usage.at(0);
  EXPECT_EQ(r.key, "req-1");
  EXPECT_EQ(r.session_id, "s1");
  EXPECT_EQ(r.ts, "2026-02-01T10:15:00.250Z");
  // The hour key keeps the hour and drops minutes, seconds and milliseconds.
  EXPECT_EQ(r.hour, "2026-02-01T10:00:00Z");
  // The model is trimmed, and the tier defaults to "standard" when none is given.
  EXPECT_EQ(r.model, "claude-x");
  EXPECT_EQ(r.tier, "standard");
  EXPECT_EQ(r.route, "anthropic");
  EXPECT_EQ(r.tokens.input, 100);
  EXPECT_EQ(r.tokens.output, 20);
  EXPECT_EQ(r.tokens.cw5, 0);
  EXPECT_EQ(r.tokens.cw1h, 0);
  EXPECT_EQ(r.tokens.reasoning, 20);
  // Ordinal and fingerprint stay empty for records that don't come with them.
  EXPECT_EQ(r.ordinal, 0);
  EXPECT_EQ(r.fp, "");
}

TEST(TouchSession, WidensTheSpanInEitherDirection) {
  auto s = sink();
  EXPECT_TRUE(touch_session(s, "s1", "2026-02-01T10:00:00.000Z"));
  // An earlier time moves started_at back, while last_activity_at keeps the later one.
  EXPECT_TRUE(touch_session(s, "s1", "2026-02-01T09:00:00.000Z"));
  // A time before the look-back is refused with false and leaves the span as it was.
  EXPECT_FALSE(touch_session(s, "s1", "2025-06-01T09:00:00.000Z"));
  EXPECT_EQ(s.sessions["s1"].started_at, "2026-02-01T09:00:00.000Z");
  EXPECT_EQ(s.sessions["s1"].last_activity_at, "2026-02-01T10:00:00.000Z");

  // session_entry creates an entry without touching its times, so started_at stays empty.
  session_entry(s, "s2").cwd = "/w";
  EXPECT_EQ(s.sessions["s2"].started_at, "");
  EXPECT_EQ(s.sessions["s2"].cwd, "/w");
}

TEST(PushContent, FollowsTheCaptureWindow) {
  struct Case {
    const char* name;
    bool capture;
    const char* ts;
    std::string_view kind;
    const char* text;
    bool kept;
  };
  // Tool results are kept only from the install time on, while user prompts reach back to the
  // content cutoff. Nothing before the look-back or with blank text is kept, and nothing at all
  // with capture off.
  const Case cases[] = {
      {"capture off", false, "2026-03-02T00:00:00.000Z", kKindUserPrompt, "hello", false},
      {"blank text", true, "2026-03-02T00:00:00.000Z", kKindUserPrompt, " \n\t", false},
      {"after install", true, "2026-03-02T00:00:00.000Z", kKindToolResult, "ok", true},
      {"prompt 3 days before install", true, "2026-02-26T00:00:00.000Z", kKindUserPrompt, "hi", true},
      {"tool result 3 days before install", true, "2026-02-26T00:00:00.000Z", kKindToolResult, "ok", false},
      {"prompt 20 days before install", true, "2026-02-09T00:00:00.000Z", kKindUserPrompt, "hi", false},
      {"before the look-back", true, "2025-12-31T00:00:00.000Z", kKindUserPrompt, "hi", false},
  };
  for (const auto& c : cases) {
    auto s = sink(c.capture);
    push_content(s, "s1", "item-key", c.ts, c.kind, std::nullopt, c.text);
    EXPECT_EQ(s.content.size(), c.kept ? 1u : 0u) << c.name;
  }
}

TEST(PushContent, DerivesTheIdRedactsAndCapsByKind) {
  auto s = sink();
  const std::string big(10000, 'x');
  push_content(s, "s1", "k1", "2026-03-02T00:00:00.000Z", kKindToolResult, "Bash", big);
  push_content(s, "s1", "k2", "2026-03-02T00:00:00.000Z", kKindUserPrompt, std::nullopt, big);
  ASSERT_EQ(s.content.size(), 2u);

  const ContentItem& short_item = s.content[0];
  // The item id has 64 characters and depends on the item key, since k1 and k2 get different ids
  // below.
  EXPECT_EQ(short_item.item_id.size(), 64u);
  EXPECT_EQ(short_item.kind, "tool_result");
  EXPECT_EQ(short_item.tool_name, "Bash");
  // Tool results are cut to at most 2048 bytes with the truncation marker appended.
  EXPECT_LE(short_item.text.size(), 2048u);
  EXPECT_TRUE(short_item.text.ends_with("\xE2\x80\xA6[truncated]"));

  // The same 10000-byte text as a user prompt is kept whole, so the cap depends on the kind.
  EXPECT_EQ(s.content[1].text, big);
  EXPECT_NE(s.content[1].item_id, short_item.item_id);
}

TEST(AiLines, HashLinesRegardlessOfCaptureAndFoldWhitespace) {
  // Capture is off, yet the lines are still hashed.
  auto s = sink(false);
  push_ai_lines(s, "s1", "  int x =  1;\r\n\n   \nreturn x;");
  // The blank and whitespace-only lines are dropped, and CR before LF is not part of a line.
  ASSERT_EQ(s.ai_lines.size(), 2u);
  EXPECT_EQ(s.ai_lines[0].h, line_hash("int x = 1;"));
  EXPECT_EQ(s.ai_lines[1].h, line_hash("return x;"));

  const auto h = line_hash("int x = 1;");
  ASSERT_TRUE(h);
  EXPECT_EQ(*h, "b1b0343cdc338c1cb48ffa1c");
  EXPECT_EQ(line_hash("\tint   x\u00a0= 1;   "), h);  // a no-break space is white space too
  // Folding collapses whitespace runs but does not remove whitespace, so losing the spaces changes
  // the hash.
  EXPECT_NE(line_hash("int x=1;"), h);
  // A line of only whitespace has no hash.
  EXPECT_EQ(line_hash(" \t\u3000 "), std::nullopt);
}

// A line repeated in a session (within one text, in a later edit, with other spacing) is kept once;
// the same line in another session, or a session whose id starts like the line, is its own.
TEST(AiLines, EachLineIsKeptOncePerSession) {
  auto s = sink(false);
  push_ai_lines(s, "s1", "a = 1\nb = 2\na = 1");
  push_ai_lines(s, "s1", "  a  =  1\nc = 3");
  push_ai_lines(s, "s2", "a = 1");
  push_ai_lines(s, "a = 1\ns1", "x");
  push_ai_lines(s, "s1", "x\na = 1");
  std::vector<std::pair<std::string, std::string>> got;
  // The order of first appearance is kept, as the expected list relies on it.
  for (const AiLine& l : s.ai_lines) got.emplace_back(l.session_id, l.h);
  const std::vector<std::pair<std::string, std::string>> want{
      {"s1", *line_hash("a = 1")}, {"s1", *line_hash("b = 2")},    {"s1", *line_hash("c = 3")},
      {"s2", *line_hash("a = 1")}, {"a = 1\ns1", *line_hash("x")}, {"s1", *line_hash("x")}};
  // s1's second "a = 1" (respaced) is dropped, while the odd-named session's "x" does not stop s1
  // from getting its own "x".
  EXPECT_EQ(got, want);
}
TEST(AccountRef, PrefersTheAccountIdAndNeedsOneIdentifier) {
  const ToolAccount both{"codex", "a@b.c", "acc-1", std::nullopt, std::nullopt};
  const ToolAccount email_only{"codex", "a@b.c", std::nullopt, std::nullopt, std::nullopt};
  const ToolAccount neither{"codex", std::nullopt, std::nullopt, "org", "plus"};
  // Both identifiers hash differently from the email alone, which shows the account id is
  // preferred when present.
  EXPECT_EQ(account_ref(both), "2838cc7cea215628ba8f8005e466c685b8ac8a8fff8490fc63cd5f67453890b7");
  EXPECT_EQ(account_ref(email_only), "866af81a666886b0d7e396a610f3f412dbb7839de5730df1e6fb6c352354485a");
  // Org and plan alone are not enough for a reference.
  EXPECT_EQ(account_ref(neither), std::nullopt);
}

TEST(TimeKeys, ConvertOffsetsAndRejectUnusableInput) {
  const auto t = ts_hour_from_text("2026-03-01T01:30:00+02:00");
  ASSERT_TRUE(t);
  // The +02:00 offset is moved to UTC, which crosses back into the previous day.
  EXPECT_EQ(t->ts, "2026-02-28T23:30:00.000Z");
  EXPECT_EQ(t->hour, "2026-02-28T23:00:00Z");
  // A space separator and microseconds are accepted, and the fraction is cut to milliseconds.
  EXPECT_EQ(ts_hour_from_text("2026-03-01 01:30:00.123456Z")->ts, "2026-03-01T01:30:00.123Z");
  EXPECT_EQ(ts_hour_from_text("yesterday"), std::nullopt);
  // A year this far out is refused rather than given a key.
  EXPECT_EQ(ts_hour_from_text("9999-01-01T00:00:00Z"), std::nullopt);

  // Texts already in the stored shape are taken as they are; each must come out as the clock
  // would write it, or be refused as it refuses it.
  const char* const texts[] = {
      "2026-03-01T10:00:00.123Z", "2024-02-29T23:59:59.999Z", "2023-02-29T00:00:00.000Z",
      "2000-02-29T12:00:00.000Z", "1900-02-29T12:00:00.000Z", "2026-04-31T00:00:00.000Z",
      "2026-12-31T23:59:59.000Z", "2026-13-01T00:00:00.000Z", "2026-00-10T00:00:00.000Z",
      "2026-01-00T00:00:00.000Z", "2026-01-01T24:00:00.000Z", "2026-01-01T00:60:00.000Z",
      "2026-06-30T23:59:60.500Z", "1679-01-01T00:00:00.000Z", "2261-12-31T23:59:59.999Z",
      "2026-03-01t10:00:00.123z", "2026-03-01T10:00:00.1234", "2026-03-01T10:00:0a.123Z",
      "2026-03-01T10:00:00,123Z",
  };
  // The expected value comes from the general parser plus the formatters, so any shortcut for
  // already-stored shapes must agree with them on every listed text, valid or not.
  for (const char* text : texts) {
    const auto clock = parse_rfc3339(text);
    const auto expected = clock ? std::optional<TsHour>(TsHour{format_ms_utc(*clock), hour_key(*clock)})
                                : std::optional<TsHour>();
    EXPECT_EQ(ts_hour_from_text(text), expected) << text;
  }

  EXPECT_EQ(ts_hour_from_millis(1'700'000'000'123)->ts, "2023-11-14T22:13:20.123Z");
  // One millisecond before the epoch belongs to the hour before it, so the hour is rounded down,
  // not toward zero.
  EXPECT_EQ(ts_hour_from_millis(-1)->hour, "1969-12-31T23:00:00Z");
  // A millisecond count too large for a calendar time gives no result instead of overflowing.
  EXPECT_EQ(ts_hour_from_millis(std::numeric_limits<std::int64_t>::max()), std::nullopt);
}

TEST(PrLinks, DetectsHostsAndDistinctLinks) {
  const auto found = detect_pr_link(
      "see https://github.com/o/r/pull/12 and https://gitlab.example.com/g/p/-/merge_requests/7, "
      "https://bitbucket.org/o/r/pull-requests/3 https://dev.azure.com/o/p/_git/r/pullrequest/44 "
      "https://git.corp.local:8443/o/r/pull/5 again https://github.com/o/r/pull/12");
  // Six links but five results: the repeated first link is reported once, and the order of first
  // appearance is kept.
  ASSERT_EQ(found.size(), 5u);
  EXPECT_EQ(found[0], (PrMatch{"https://github.com/o/r/pull/12", "github", 12}));
  EXPECT_EQ(found[1], (PrMatch{"https://gitlab.example.com/g/p/-/merge_requests/7", "gitlab", 7}));
  EXPECT_EQ(found[2].host, "bitbucket");
  EXPECT_EQ(found[3], (PrMatch{"https://dev.azure.com/o/p/_git/r/pullrequest/44", "azure", 44}));
  // A host that is not recognised is still matched, with host "other".
  EXPECT_EQ(found[4], (PrMatch{"https://git.corp.local:8443/o/r/pull/5", "other", 5}));

  // A number too large to hold, or one followed by letters, makes no match.
  EXPECT_TRUE(detect_pr_link("https://github.com/o/r/pull/99999999999999999999").empty());
  EXPECT_TRUE(detect_pr_link("https://github.com/o/r/pull/12abc").empty());
}

TEST(PrLinks, EvidenceNeedsExactlyOneDistinctLink) {
  const auto same_twice =
      pr_link_with_evidence("s1", "https://github.com/o/r/pull/1 https://github.com/o/r/pull/1");
  ASSERT_TRUE(same_twice);
  EXPECT_EQ(*same_twice, (PrLink{"s1", "https://github.com/o/r/pull/1", "github", 1, "exact"}));
  EXPECT_EQ(pr_link_with_evidence("s1", "https://github.com/o/r/pull/1 https://github.com/o/r/pull/2"),
            std::nullopt);
  EXPECT_EQ(pr_link_with_evidence("s1", "nothing here"), std::nullopt);
}

TEST(PrLinks, RecognisesCreationCommands) {
  // Whitespace runs between the words are allowed, and the command may follow other commands.
  EXPECT_TRUE(is_pr_create_command("gh   pr \t create --fill --base main"));
  EXPECT_TRUE(is_pr_create_command("cd x && glab mr create"));
  EXPECT_TRUE(is_pr_create_command("az repos pr create --title t"));
  EXPECT_TRUE(is_pr_create_command("tea pull create"));
  EXPECT_TRUE(is_pr_create_command("tea pulls create"));
  EXPECT_FALSE(is_pr_create_command("gh pr list"));
  // Words must stand on their own, so glued or extended words do not match.
  EXPECT_FALSE(is_pr_create_command("ghpr create"));
  EXPECT_FALSE(is_pr_create_command("gh pr created"));
}

}  // namespace
}  // namespace vigil
