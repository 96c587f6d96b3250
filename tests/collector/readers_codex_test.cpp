/*
 * Tests the Codex rollout reader. parse_codex_line takes one JSONL line at a time and updates a
 * CodexState shared across lines. It writes sessions, usage records, captured content,
 * written-line hashes and pull-request links into a RecordSink. The state can be stored with
 * serialize_state and restored with read_codex_state, so a resumed read matches one uninterrupted
 * read. Other cases cover file naming, reading a zstd-compressed rollout through read_lines, and
 * the tables that map originator, provider and tier texts to fixed words.
 */
#include <gtest/gtest.h>
#include <zstd.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/sha256.hpp"
#include "collector/reader.hpp"
#include "collector/readers/codex.hpp"
#include "collector/records.hpp"
#include "support/record_sink.hpp"
#include "support/temp_dir.hpp"

namespace vigil {
namespace {

using test::make_sink;

// Feeds every line through one CodexState, so state carries from line to line as it would while
// reading a file; the flag is passed to make_sink and decides whether content is captured.
struct Rollout {
  explicit Rollout(bool capture) : sink(make_sink(capture)) {}
  void feed(std::string_view line) { parse_codex_line(line, state, sink); }
  void feed_all(const std::vector<std::string>& lines) {
    for (const auto& line : lines) feed(line);
  }
  RecordSink sink;
  CodexState state;
};

// Builds one rollout line from timestamp, type and payload; the pieces are joined without
// escaping, so payload must already be JSON text.
std::string line(std::string_view time, std::string_view type, std::string_view payload) {
  return R"({"timestamp":")" + std::string(time) + R"(","type":")" + std::string(type) + R"(","payload":)" +
         std::string(payload) + "}";
}

// Builds a token_count event; an empty total leaves out total_token_usage, and last may be any
// JSON text, such as "null".
std::string token_count(std::string_view time, std::string_view last, std::string_view total) {
  std::string info = R"({"last_token_usage":)" + std::string(last);
  if (!total.empty()) info += R"(,"total_token_usage":)" + std::string(total);
  info += R"(,"model_context_window":272000})";
  return line(time, "event_msg",
              R"({"type":"token_count","info":)" + info + R"(,"rate_limits":{"primary":null}})");
}

// Session header used by most tests; its id "0199a1" becomes the session id and the prefix of
// usage keys.
const std::string kMeta = line(
    "2026-03-01T10:00:00.000Z", "session_meta",
    R"({"id":"0199a1","timestamp":"2026-03-01T10:00:00.000Z","cwd":"/home/dev/app","originator":"codex_cli_rs",)"
    R"("cli_version":"0.46.0","instructions":null,"source":"cli","model_provider":"openai",)"
    R"("git":{"commit_hash":"abc","branch":"main","repository_url":"git@github.com:o/r.git"}})");
// Sets the model that later usage records carry.
const std::string kTurn =
    line("2026-03-01T10:00:01.000Z", "turn_context",
         R"({"cwd":"/home/dev/app","approval_policy":"on-request","model":"gpt-5-codex",)"
         R"("effort":"medium","summary":"auto"})");

// Content items are identified by the SHA-256 hex of a key text, so lookup hashes the same text;
// returns nullptr when no item matches.
const ContentItem* find_item(const RecordSink& sink, std::string_view key) {
  const std::string id = sha256_hex(key);
  for (const ContentItem& item : sink.content) {
    if (item.item_id == id) return &item;
  }
  return nullptr;
}

// Names must start with lowercase "rollout-" and end in ".jsonl" or ".jsonl.zst"; an empty middle
// is accepted, an invalid byte is not.
TEST(CodexFiles, KindByName) {
  EXPECT_EQ(codex_file_kind("rollout-2026-03-01T10-00-00-0199a1.jsonl"), CodexFileKind::lines);
  EXPECT_EQ(codex_file_kind("rollout-2026-03-01T10-00-00-0199a1.jsonl.zst"), CodexFileKind::compressed_lines);
  EXPECT_EQ(codex_file_kind("rollout-.jsonl"), CodexFileKind::lines);
  EXPECT_EQ(codex_file_kind("rollout-x.json"), CodexFileKind::none);
  EXPECT_EQ(codex_file_kind("session-x.jsonl"), CodexFileKind::none);
  EXPECT_EQ(codex_file_kind("Rollout-x.jsonl"), CodexFileKind::none);
  EXPECT_EQ(codex_file_kind("rollout-\xff.jsonl"), CodexFileKind::none);
}

// Traced by line: the header resets and starts the session; the environment_context message is not
// kept as content; a null info is skipped; the repeated event with an unchanged cumulative total
// is dropped; a null last usage adds nothing; the final usage has no total and still counts.
TEST(CodexParser, ReadsASessionWithTurnsMessagesAndUsage) {
  Rollout r(true);
  r.feed_all({
      kMeta,
      line(
          "2026-03-01T10:00:00.500Z", "response_item",
          R"({"type":"message","role":"user","content":[{"type":"input_text","text":"<environment_context>"}]})"),
      kTurn,
      line("2026-03-01T10:00:02.000Z", "event_msg",
           R"({"type":"user_message","message":"fix the bug","images":[]})"),
      line("2026-03-01T10:00:02.100Z", "event_msg", R"({"type":"token_count","info":null,"rate_limits":{}})"),
      token_count(
          "2026-03-01T10:00:05.000Z",
          R"({"input_tokens":5000,"cached_input_tokens":4000,"output_tokens":100,"reasoning_output_tokens":50,"total_tokens":5100})",
          R"({"input_tokens":5000,"cached_input_tokens":4000,"output_tokens":100,"reasoning_output_tokens":50,"total_tokens":5100})"),
      // Repeated event: same cumulative total.
      token_count(
          "2026-03-01T10:00:05.100Z",
          R"({"input_tokens":5000,"cached_input_tokens":4000,"output_tokens":100,"reasoning_output_tokens":50,"total_tokens":5100})",
          R"({"input_tokens":5000,"cached_input_tokens":4000,"output_tokens":100,"reasoning_output_tokens":50,"total_tokens":5100})"),
      line("2026-03-01T10:00:06.000Z", "event_msg", R"({"type":"agent_message","message":"Done."})"),
      line("2026-03-01T10:00:07.000Z", "event_msg",
           R"({"type":"thread_settings_applied","thread_settings":{"service_tier":"Priority"}})"),
      // No usage of the last request: nothing moves.
      token_count("2026-03-01T10:00:08.000Z", "null", R"({"input_tokens":1})"),
      token_count(
          "2026-03-01T10:00:09.000Z",
          R"({"input_tokens":1000,"cached_input_tokens":1200,"output_tokens":50,"reasoning_output_tokens":80})",
          ""),
  });

  // Reading a session_meta lists its session for reset.
  EXPECT_EQ(r.sink.reset_sessions, std::vector<std::string>{"0199a1"});
  const SessionInfo& info = r.sink.sessions.at("0199a1");
  EXPECT_EQ(info.started_at, "2026-03-01T10:00:00.000Z");
  EXPECT_EQ(info.last_activity_at, "2026-03-01T10:00:09.000Z");
  EXPECT_EQ(info.cwd, "/home/dev/app");
  EXPECT_EQ(info.tool_version, "0.46.0");
  EXPECT_EQ(info.entrypoint, "cli");
  EXPECT_EQ(info.branch, "main");
  EXPECT_FALSE(info.parent_session_id.has_value());
  EXPECT_FALSE(info.is_subagent);

  // Of the five token_count events, only two become records.
  ASSERT_EQ(r.sink.usage.size(), 2u);
  const UsageRecord& a = r.sink.usage[0];
  // Keys are session id plus the request ordinal padded to nine digits.
  EXPECT_EQ(a.key, "0199a1:000000001");
  EXPECT_EQ(a.ts, "2026-03-01T10:00:05.000Z");
  // The hour bucket is the timestamp cut to its hour.
  EXPECT_EQ(a.hour, "2026-03-01T10:00:00Z");
  EXPECT_EQ(a.model, "gpt-5-codex");
  EXPECT_EQ(a.tier, "standard");
  EXPECT_EQ(a.route, "openai");
  // Input counts only the uncached part: 5000 input minus 4000 cached gives 1000, and the cached
  // 4000 goes to cache_read.
  EXPECT_EQ(a.tokens.input, 1000);
  EXPECT_EQ(a.tokens.cache_read, 4000);
  EXPECT_EQ(a.tokens.output, 100);
  EXPECT_EQ(a.tokens.reasoning, 50);
  EXPECT_EQ(a.tokens.cw5, 0);
  EXPECT_EQ(a.tokens.cw1h, 0);
  EXPECT_EQ(a.ordinal, 1);
  // The fingerprint joins the raw input, cached, output and reasoning values with colons.
  EXPECT_EQ(a.fp, "5000:4000:100:50");
  // Cached above input is clamped to it, reasoning to output; the fingerprint keeps what came in.
  const UsageRecord& b = r.sink.usage[1];
  EXPECT_EQ(b.key, "0199a1:000000002");
  // thread_settings_applied with "Priority" changed the tier for later requests only; the first
  // record stays standard.
  EXPECT_EQ(b.tier, "priority");
  EXPECT_EQ(b.tokens.input, 0);
  EXPECT_EQ(b.tokens.cache_read, 1000);
  EXPECT_EQ(b.tokens.output, 50);
  EXPECT_EQ(b.tokens.reasoning, 50);
  EXPECT_EQ(b.fp, "1000:1000:50:80");
  // A usage without total leaves the remembered total alone.
  EXPECT_EQ(r.state.last_total, (CodexTotal{5000, 4000, 100, 50, 5100}));
  EXPECT_EQ(r.state.ordinal, 2);

  // Prompts are keyed by session, event time and "user"; answers use "agent" instead.
  const ContentItem* prompt = find_item(r.sink, "0199a1:2026-03-01T10:00:02.000Z:user");
  ASSERT_NE(prompt, nullptr);
  EXPECT_EQ(prompt->kind, "user_prompt");
  EXPECT_EQ(prompt->text, "fix the bug");
  const ContentItem* answer = find_item(r.sink, "0199a1:2026-03-01T10:00:06.000Z:agent");
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->kind, "assistant_text");
  // Only the user_message and agent_message events become content; the response_item user message
  // does not.
  EXPECT_EQ(r.sink.content.size(), 2u);
}

// Splits the same lines over two reads, with the state stored and restored between them, and
// checks that the second read adds what the single read added.
TEST(CodexParser, StateCarriesAcrossReadsLikeOneRead) {
  const std::vector<std::string> lines = {
      kMeta,
      kTurn,
      line(
          "2026-03-01T10:00:02.000Z", "response_item",
          R"({"type":"function_call","name":"shell","arguments":"{\"command\":[\"bash\",\"-lc\",\"ls\"]}","call_id":"call_1"})"),
      token_count("2026-03-01T10:00:03.000Z", R"({"input_tokens":10,"output_tokens":1})",
                  R"({"input_tokens":10,"output_tokens":1,"total_tokens":11})"),
      line(
          "2026-03-01T10:00:04.000Z", "response_item",
          R"({"type":"function_call_output","call_id":"call_1","output":"{\"output\":\"a.py\\n\",\"metadata\":{\"exit_code\":0}}"})"),
      token_count("2026-03-01T10:00:05.000Z", R"({"input_tokens":20,"output_tokens":2})",
                  R"({"input_tokens":30,"output_tokens":3,"total_tokens":33})"),
  };
  Rollout whole(true);
  whole.feed_all(lines);

  Rollout first(true);
  for (std::size_t i = 0; i < 4; ++i) first.feed(lines[i]);
  // The stored text lists the fields in a fixed order; last_total is five numbers, with missing
  // fields as 0, and pending maps a call id to its tool name and pull-request flag.
  const std::string stored = serialize_state(first.state);
  EXPECT_EQ(
      stored,
      R"({"session":"0199a1","rejected":false,"model":"gpt-5-codex","tier":"standard","route":"openai",)"
      R"("last_total":[10,0,1,0,11],"ordinal":1,"pending":{"call_1":["shell",false]}})");
  Rollout second(true);
  second.state = *read_codex_state(stored);
  for (std::size_t i = 4; i < lines.size(); ++i) second.feed(lines[i]);

  ASSERT_EQ(second.sink.usage.size(), 1u);
  // The second record covers the delta from the restored total: 30 minus 10 input and 3 minus 1
  // output.
  EXPECT_EQ(second.sink.usage[0], whole.sink.usage[1]);
  // No session_meta arrives in the second read, so nothing is reset.
  EXPECT_TRUE(second.sink.reset_sessions.empty());
  const ContentItem* result = find_item(second.sink, "0199a1:call_1:result");
  ASSERT_NE(result, nullptr);
  // The result text is the inner "output" of the JSON string, and the tool name comes from the
  // pending call stored before the split.
  EXPECT_EQ(result->text, "a.py\n");
  EXPECT_EQ(result->tool_name, "shell");
  const ContentItem* call = find_item(whole.sink, "0199a1:call_1:call");
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->text, R"({"command":["bash","-lc","ls"]})");
}

// Empty and unparsable lines are skipped without judging the file; the first readable record
// decides it, and a turn_context there rejects the file for good.
TEST(CodexParser, FirstRecordMustBeASessionMeta) {
  Rollout r(true);
  r.feed("");
  r.feed("garbage {");
  EXPECT_FALSE(r.state.rejected);
  r.feed(kTurn);
  r.feed(kMeta);
  EXPECT_TRUE(r.state.rejected);
  EXPECT_FALSE(r.state.session.has_value());
  EXPECT_TRUE(r.sink.sessions.empty());
  EXPECT_TRUE(r.sink.reset_sessions.empty());
  // Rejection is part of the stored state, so later reads of the same file stay rejected.
  EXPECT_NE(serialize_state(r.state).find(R"("rejected":true)"), std::string::npos);

  // A non-object, an empty id and a numeric id each reject the file.
  for (const char* bad : {R"([1,2])", R"({"type":"session_meta","payload":{"id":""}})",
                          R"({"type":"session_meta","payload":{"id":7}})"}) {
    Rollout other(true);
    other.feed(bad);
    EXPECT_TRUE(other.state.rejected) << bad;
  }
}

TEST(CodexParser, SessionMetaWithoutTimeSetsTheSessionOnly) {
  Rollout r(true);
  // Without a timestamp the header sets session, route and tier but records no SessionInfo; "Azure
  // OpenAI" maps to the route "azure".
  r.feed(R"({"type":"session_meta","payload":{"id":"s","model_provider":"Azure OpenAI"}})");
  EXPECT_EQ(r.state.session, "s");
  EXPECT_EQ(r.state.route, "azure");
  EXPECT_EQ(r.state.tier, "standard");
  EXPECT_TRUE(r.sink.sessions.empty());
  EXPECT_EQ(r.sink.reset_sessions, std::vector<std::string>{"s"});
  // Later lines without a time are ignored.
  r.feed(R"({"type":"turn_context","payload":{"model":"gpt-5"}})");
  // The model stays empty because the turn_context carried no time.
  EXPECT_EQ(r.state.model, "");
}

TEST(CodexParser, ForksAndSubAgentsNameTheirParent) {
  Rollout fork(false);
  // An empty forked_from_id falls back to parent_thread_id; the empty cwd is dropped, while the
  // empty branch is kept as it is.
  fork.feed(line("2026-03-01T10:00:00Z", "session_meta",
                 R"({"id":"child","forked_from_id":"","parent_thread_id":"p1","cwd":"","git":{"branch":""},)"
                 R"("originator":"codex_vscode"})"));
  const SessionInfo& f = fork.sink.sessions.at("child");
  EXPECT_EQ(f.parent_session_id, "p1");
  EXPECT_FALSE(f.is_subagent);
  EXPECT_FALSE(f.cwd.has_value());
  EXPECT_EQ(f.branch, "");
  EXPECT_EQ(f.entrypoint, "vscode");

  Rollout sub(false);
  // A source object naming a thread_spawn subagent gives both parent and the subagent flag; with
  // no originator or provider, entrypoint and route are "unknown".
  sub.feed(
      line("2026-03-01T10:00:00Z", "session_meta",
           R"({"id":"kid","source":{"subagent":{"thread_spawn":{"parent_thread_id":"p2","depth":1}}}})"));
  const SessionInfo& s = sub.sink.sessions.at("kid");
  EXPECT_EQ(s.parent_session_id, "p2");
  EXPECT_TRUE(s.is_subagent);
  EXPECT_EQ(s.entrypoint, "unknown");
  EXPECT_EQ(sub.state.route, "unknown");
}

// Trace of ordinals: 1 has no model yet, 2 uses the "<synthetic>" model, 3 has negative counts,
// the four unreadable usages do not count, and 4 is too old; only 3 is recorded.
TEST(CodexParser, UsageEdgeCases) {
  Rollout r(false);
  r.feed(kMeta);
  // No turn_context yet: the ordinal still counts the request.
  r.feed(token_count("2026-03-01T10:00:01Z", R"({"input_tokens":5})", ""));
  r.feed(line("2026-03-01T10:00:02Z", "turn_context", R"({"model":"<synthetic>"})"));
  r.feed(token_count("2026-03-01T10:00:03Z", R"({"input_tokens":6})", ""));
  r.feed(line("2026-03-01T10:00:04Z", "turn_context", R"({"model":"gpt-5","service_tier":"flex"})"));
  r.feed(token_count(
      "2026-03-01T10:00:05Z",
      R"({"input_tokens":-7,"cached_input_tokens":-1,"output_tokens":-2,"reasoning_output_tokens":-3})", ""));
  // Unreadable usages change nothing.
  r.feed(token_count("2026-03-01T10:00:06Z", R"({"input_tokens":1.0})", ""));
  r.feed(token_count("2026-03-01T10:00:06Z", R"({"input_tokens":"1"})", ""));
  r.feed(token_count("2026-03-01T10:00:06Z", R"({"input_tokens":9223372036854775808})", ""));
  r.feed(token_count("2026-03-01T10:00:06Z", "7", ""));
  // Too old for the look-back: counted, not recorded.
  r.feed(token_count("2025-06-01T00:00:00Z", R"({"input_tokens":8})", ""));
  ASSERT_EQ(r.sink.usage.size(), 1u);
  const UsageRecord& u = r.sink.usage[0];
  EXPECT_EQ(u.key, "0199a1:000000003");
  // The "flex" tier from turn_context maps to "unknown".
  EXPECT_EQ(u.tier, "unknown");
  // Negative counts are recorded as zero; the fingerprint keeps -7, -2 and -3 but shows the cached
  // -1 as 0.
  EXPECT_EQ(u.tokens.input, 0);
  EXPECT_EQ(u.tokens.output, 0);
  EXPECT_EQ(u.tokens.reasoning, 0);
  EXPECT_EQ(u.fp, "-7:0:-2:-3");
  EXPECT_EQ(r.state.ordinal, 4);

  // The padding is a minimum width: the next ordinal, 1234567890, has ten digits and is not cut.
  r.state.ordinal = 1234567889;
  r.feed(token_count("2026-03-01T10:00:07Z", R"({"input_tokens":1})", ""));
  EXPECT_EQ(r.sink.usage.back().key, "0199a1:1234567890");
}

// Added lines come both from apply_patch run through a shell heredoc and from a custom_tool_call
// patch with CRLF line ends; the "+++" header line is not counted.
TEST(CodexParser, PatchesGiveWrittenLines) {
  const std::string heredoc =
      "apply_patch <<'EOF'\\\\n*** Begin Patch\\\\n*** Update File: a.txt\\\\n+new line\\\\n+++ "
      "b/a.txt\\\\n*** End "
      "Patch\\\\nEOF\\\\n";
  Rollout r(false);
  r.feed(kMeta);
  r.feed(line(
      "2026-03-01T10:00:01Z", "response_item",
      R"({"type":"function_call","name":"shell","call_id":"c1","arguments":"{\"command\":[\"bash\",\"-lc\",\")" +
          std::string(heredoc) + R"(\"]}"})"));
  r.feed(line(
      "2026-03-01T10:00:02Z", "response_item",
      R"({"type":"custom_tool_call","name":"apply_patch","call_id":"c2","input":"*** Begin Patch\r\n+x\r\n+y\r\n*** End Patch"})"));
  std::vector<std::string> got;
  for (const AiLine& l : r.sink.ai_lines) got.push_back(l.h);
  // Each added line is hashed with line_hash, in the order of the calls.
  EXPECT_EQ(got, (std::vector<std::string>{*line_hash("new line"), *line_hash("x"), *line_hash("y")}));
  // Capture is off and neither call opens a pull request: nothing awaits a result.
  EXPECT_TRUE(r.state.pending.empty());

  // Only "+" lines between the Begin and End markers count, with "+++" lines skipped and the CR
  // removed; each kept line ends in a newline.
  EXPECT_EQ(patch_added_lines("*** Begin Patch\n+a\r\n-b\n+++ c\n+d\n*** End Patch\n+e\n"), "a\nd\n");
  EXPECT_EQ(patch_added_lines("+outside\n"), "");
}

// A shell call running "gh pr create" is remembered with the pull-request flag; each case then
// feeds a different output form and checks linking and stored text.
TEST(CodexParser, PullRequestOutputsLinkOnlyOnSuccess) {
  struct Case {
    const char* name;
    std::string output;  // the "output" member's JSON
    bool linked;
    std::string text;
  };
  const std::string url = "https://github.com/o/r/pull/5";
  // A failing exit code or success false blocks the link; an exit code of 1.0 does not count as
  // failure; content parts that are text are joined by newlines and other parts skipped; a bare
  // number gives neither link nor content.
  const Case cases[] = {
      {"exit code 0", R"("{\"output\":\")" + url + R"(\",\"metadata\":{\"exit_code\":0}}")", true, url},
      {"exit code 1", R"("{\"output\":\"done )" + url + R"(\",\"metadata\":{\"exit_code\":1}}")", false,
       "done " + url},
      {"exit code 1.0", R"("{\"output\":\")" + url + R"(\",\"metadata\":{\"exit_code\":1.0}}")", true, url},
      {"no exit code", R"("{\"output\":\")" + url + R"(\"}")", true, url},
      {"plain text", R"(")" + url + R"(\n")", true, url + "\n"},
      {"object failed", R"({"success":false,"content":")" + url + R"("})", false, url},
      {"object parts", R"({"content":[{"text":"a"},5,{"text":")" + url + R"("}]})", true, "a\n" + url},
      {"number", "42", false, ""},
  };
  for (const Case& c : cases) {
    Rollout r(true);
    r.feed(kMeta);
    r.feed(line(
        "2026-03-01T10:00:01Z", "response_item",
        R"({"type":"local_shell_call","call_id":"c","action":{"type":"exec","command":["gh","pr","create"]}})"));
    EXPECT_EQ(r.state.pending.at("c"), (PendingCall{"shell", true})) << c.name;
    r.feed(line("2026-03-01T10:00:02Z", "response_item",
                R"({"type":"function_call_output","call_id":"c","output":)" + c.output + "}"));
    EXPECT_EQ(r.sink.pr_links.size(), c.linked ? 1u : 0u) << c.name;
    const ContentItem* result = find_item(r.sink, "0199a1:c:result");
    if (c.text.empty()) {
      EXPECT_EQ(result, nullptr) << c.name;
    } else {
      ASSERT_NE(result, nullptr) << c.name;
      EXPECT_EQ(result->text, c.text) << c.name;
    }
    // Any output closes the pending call.
    EXPECT_TRUE(r.state.pending.empty()) << c.name;
  }

  // Without capture only pull-request calls are remembered, and unknown results add nothing.
  Rollout quiet(false);
  quiet.feed(kMeta);
  quiet.feed(
      line("2026-03-01T10:00:01Z", "response_item",
           R"({"type":"function_call","name":"github_create_pull_request","call_id":"g","arguments":"{}"})"));
  // The call named github_create_pull_request is remembered even without capture, so its output
  // links.
  quiet.feed(line("2026-03-01T10:00:02Z", "response_item",
                  R"({"type":"function_call_output","call_id":"g","output":")" + url + R"("})"));
  // An output for a call id never seen adds no link.
  quiet.feed(line("2026-03-01T10:00:03Z", "response_item",
                  R"({"type":"function_call_output","call_id":"unknown","output":")" + url + R"("})"));
  EXPECT_EQ(quiet.sink.pr_links.size(), 1u);
  EXPECT_TRUE(quiet.sink.content.empty());
}

// Builds three token_count lines whose totals grow by 10 each, compresses them, and reads the file
// back through open_source_file and read_lines as one whole pass.
TEST(CodexParser, ReadsACompressedRolloutWhole) {
  std::string text = kMeta + "\n" + kTurn + "\n";
  for (int i = 1; i <= 3; ++i) {
    const std::string n = std::to_string(i * 10);
    text += token_count("2026-03-01T10:00:0" + std::to_string(i) + "Z", R"({"input_tokens":)" + n + "}",
                        R"({"input_tokens":)" + n + R"(,"total_tokens":)" + n + "}") +
            "\n";
  }
  // The buffer is sized by ZSTD_compressBound and then shrunk to what compression at level 3
  // wrote.
  std::string packed(ZSTD_compressBound(text.size()), '\0');
  packed.resize(ZSTD_compress(packed.data(), packed.size(), text.data(), text.size(), 3));
  ASSERT_FALSE(ZSTD_isError(packed.size()));
  test::TempDir dir;
  const auto path = dir.write("sessions/2026/03/01/rollout-2026-03-01T10-00-00-0199a1.jsonl.zst", packed);
  ASSERT_EQ(codex_file_kind(path.filename().string()), CodexFileKind::compressed_lines);

  auto file = open_source_file(path);
  ASSERT_TRUE(file.has_value()) << file.error().message;
  Rollout r(false);
  // The deadline is 60 seconds from now, far more than this small file needs, so the pass should
  // reach the end.
  const auto progress = read_lines(*file, 0, true, 1, steady_now() + std::chrono::seconds(60),
                                   [&](std::string_view l) { r.feed(l); });
  ASSERT_TRUE(progress.has_value()) << progress.error().message;
  EXPECT_TRUE(progress->at_end);
  ASSERT_EQ(r.sink.usage.size(), 3u);
  EXPECT_EQ(r.sink.usage[2].key, "0199a1:000000003");
  // The third record's input is 30, its own last usage.
  EXPECT_EQ(r.sink.usage[2].tokens.input, 30);
  EXPECT_EQ(r.sink.reset_sessions, std::vector<std::string>{"0199a1"});
}

// rejected, model, tier, route and ordinal are required; session, last_total and pending may be
// absent. Key order is free and unknown keys are ignored. A fractional or oversized ordinal, a
// numeric session, a four-number total, a non-array pending entry, a duplicated key or empty text
// are all refused.
TEST(CodexParser, StoredStateTexts) {
  struct Case {
    const char* name;
    const char* text;
    bool readable;
  };
  const Case cases[] = {
      {"minimal", R"({"rejected":false,"model":"","tier":"","route":"","ordinal":0})", true},
      {"any order, unknown keys",
       R"({"ordinal":3,"x":[1],"route":"openai","tier":"fast","model":"m","rejected":true,"session":null})",
       true},
      {"missing rejected", R"({"model":"","tier":"","route":"","ordinal":0})", false},
      {"missing ordinal", R"({"rejected":false,"model":"","tier":"","route":""})", false},
      {"fractional ordinal", R"({"rejected":false,"model":"","tier":"","route":"","ordinal":1.5})", false},
      {"ordinal beyond i64",
       R"({"rejected":false,"model":"","tier":"","route":"","ordinal":9223372036854775808})", false},
      {"session number", R"({"session":1,"rejected":false,"model":"","tier":"","route":"","ordinal":0})",
       false},
      {"short total",
       R"({"last_total":[1,2,3,4],"rejected":false,"model":"","tier":"","route":"","ordinal":0})", false},
      {"bad pending", R"({"pending":{"a":"x"},"rejected":false,"model":"","tier":"","route":"","ordinal":0})",
       false},
      {"key twice", R"({"rejected":false,"rejected":false,"model":"","tier":"","route":"","ordinal":0})",
       false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_codex_state(c.text).has_value(), c.readable) << c.name;
  }
  // A full state with every field set reads back field by field.
  const auto full = read_codex_state(
      R"({"session":"s","rejected":false,"model":"m","tier":"fast","route":"other","last_total":[1,2,3,4,5],)"
      R"("ordinal":7,"pending":{"c":["shell",true]}})");
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->session, "s");
  EXPECT_EQ(full->last_total, (CodexTotal{1, 2, 3, 4, 5}));
  EXPECT_EQ(full->ordinal, 7);
  EXPECT_EQ(full->pending.at("c"), (PendingCall{"shell", true}));
}

TEST(CodexParser, WordTables) {
  const std::pair<const char*, const char*> originators[] = {
      {"codex_vscode", "vscode"}, {"Codex Desktop", "desktop"}, {"codex_exec", "cli"},
      {"codex_cli_rs", "cli"},    {"codex_sdk_ts", "sdk"},      {"", "unknown"},
  };
  // Originator texts map to fixed entrypoint words, and the empty text gives "unknown".
  for (auto [text, word] : originators) EXPECT_EQ(codex_entrypoint(text), word) << text;
  // A missing provider is "unknown", while "OpenAI" and the empty text both give "other"; only
  // "openai" maps to itself.
  EXPECT_EQ(codex_route(std::nullopt), "unknown");
  EXPECT_EQ(codex_route("openai"), "openai");
  EXPECT_EQ(codex_route("OpenAI"), "other");
  EXPECT_EQ(codex_route("Azure"), "azure");
  EXPECT_EQ(codex_route(""), "other");
  const std::pair<const char*, const char*> tiers[] = {
      {"", "standard"},         {"auto", "standard"}, {"Default", "standard"}, {"fast", "fast"},
      {"Priority", "priority"}, {"batch", "batch"},   {"flex", "unknown"},
  };
  // Tier words match regardless of case; empty, "auto" and "default" mean standard, and unlisted
  // words such as "flex" give "unknown".
  for (auto [text, word] : tiers) EXPECT_EQ(codex_tier(text), word) << text;
}

}  // namespace
}  // namespace vigil
