/*
 * Exercises the insights transcript builder and its text and file helpers against session files
 * written to a temporary directory. Each Transcript test writes Claude Code or Codex JSONL lines
 * and runs build_transcript through the build helper with one shared price list. It then checks
 * the turns' kinds, texts, tool names, models, token counts and costs, and the truncated flag. The
 * TranscriptText tests call the summarising, result-text, timestamp and cutting helpers directly.
 * The SessionLines tests drive open_session_file and tail_lines over plain, compressed, overlong
 * and buffer-straddling input.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>

#include <nlohmann/json.hpp>

#include "base/time.hpp"
#include "collector/insights/session_file.hpp"
#include "collector/insights/text.hpp"
#include "collector/insights/transcript.hpp"
#include "collector/readers/claude_code.hpp"
#include "insights_fixtures.hpp"
#include "support/record_sink.hpp"

namespace vigil {
namespace {

using test::TempDir;
using test::write_file;
using testing::jsonl;
using testing::zstd_compress;

// The list lives in a function-local static, so it is built on the first call. Every test then
// prices against the same object, so cost expectations and price_turn calls see identical figures.
const PriceList& prices() {
  static const PriceList list = bundled_price_list();
  return list;
}

// A failed build is reported as a non-fatal failure but still returns an empty Transcript. The
// caller's size assertion then stops the test instead of dereferencing an error.
Transcript build(std::string_view tool, const std::filesystem::path& path) {
  auto transcript = build_transcript(tool, path, prices());
  if (!transcript) {
    ADD_FAILURE() << transcript.error().message;
    return {};
  }
  return std::move(*transcript);
}

// Minimal Claude Code user line whose string content becomes one user turn, used where only the
// text matters.
std::string claude_user(std::string_view text) {
  return Json{{"type", "user"}, {"message", {{"role", "user"}, {"content", text}}}}.dump();
}

// Codex counterpart: an event_msg of type user_message, which becomes one user turn.
std::string codex_user(std::string_view text) {
  return Json{{"type", "event_msg"}, {"payload", {{"type", "user_message"}, {"message", text}}}}.dump();
}

TEST(Transcript, ClaudeCodeTurnsCarryEachMessageUsageOnce) {
  TempDir dir;
  // The same usage sits on every line of message m1. Its total cache_creation_input_tokens of 7
  // disagrees with the one-hour breakdown of 1M, and the expected cache_write of 1M shows the
  // breakdown wins.
  const std::string usage =
      R"("usage":{"input_tokens":1000000,"output_tokens":0,"cache_creation_input_tokens":7,)"
      R"("cache_creation":{"ephemeral_5m_input_tokens":0,"ephemeral_1h_input_tokens":1000000}})";
  const auto path = dir / "projects/p/s.jsonl";
  write_file(
      path,
      jsonl({
          R"({"type":"user","timestamp":"2026-01-02T03:04:05.000Z","message":{"role":"user","content":"Fix the build"}})",
          R"({"type":"user","isMeta":true,"message":{"content":"meta text"}})",
          // A thinking-only line owns nothing; the next line of the message takes the usage.
          R"({"type":"assistant","message":{"id":"m1","model":"claude-opus-4-5","content":[{"type":"thinking","thinking":"hmm"}],)" +
              usage + "}}",
          R"({"type":"assistant","message":{"id":"m1","model":"claude-opus-4-5","content":[{"type":"text","text":"Looking."}],)" +
              usage + "}}",
          R"({"type":"assistant","message":{"id":"m1","model":"claude-opus-4-5","content":[{"type":"tool_use","id":"tu1","name":"Bash","input":{"description":"build","command":"make   all\n"}}],)" +
              usage + "}}",
          R"({"type":"assistant","message":{"id":"m1","model":"claude-opus-4-5","content":[{"type":"text","text":"More."}],)" +
              usage + "}}",
          R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"tu1","content":[{"type":"text","text":"ok"},{"type":"image"},{"type":"other"}]},{"type":"tool_result","tool_use_id":"nope","content":"lost"},{"type":"image","source":{}},{"type":"text","text":"  "}]}})",
          R"({"type":"system","subtype":"compact_boundary"})",
          R"({"type":"system","content":"Note","timestamp":1700000000000})",
          R"({"type":"progress","data":{"type":"user"}})",
          R"(not json, though it says "type":"user")",
          R"({"type":"assistant","message":{"model":"claude-opus-4-5","content":[{"type":"text","text":"no id 1"}],"usage":{"input_tokens":10}}})",
          R"({"type":"assistant","message":{"model":"claude-opus-4-5","content":[{"type":"text","text":"no id 2"}],"usage":{"input_tokens":20,"cache_creation_input_tokens":3}}})",
      }));
  const Transcript t = build("claude_code", path);
  // Eleven turns come from sixteen lines. The meta user line, the thinking-only line, the progress
  // line, the non-JSON line and the blank "  " text block make none. The tool_result line yields
  // three turns.
  ASSERT_EQ(t.turns.size(), 11u);
  EXPECT_FALSE(t.truncated);

  struct Want {
    std::string_view kind;
    std::string_view text;
    std::optional<std::string> tool_name;
  };
  // The tool call's text is its command with whitespace runs collapsed and the trailing newline
  // gone; the description is ignored. The tu1 result borrows its call's name, shows the image part
  // as "[image]" and drops the unknown part. The "nope" result keeps its text but has no name, and
  // compact_boundary becomes fixed text.
  const Want want[] = {
      {"user", "Fix the build", {}},
      {"assistant", "Looking.", {}},
      {"tool_call", "make all", "Bash"},
      {"assistant", "More.", {}},
      {"tool_result", "ok\n[image]", "Bash"},
      {"tool_result", "lost", {}},
      {"user", "[image]", {}},
      {"system", "Conversation compacted", {}},
      {"system", "Note", {}},
      {"assistant", "no id 1", {}},
      {"assistant", "no id 2", {}},
  };
  for (std::size_t i = 0; i < t.turns.size(); ++i) {
    EXPECT_EQ(turn_kind_name(t.turns[i].kind), want[i].kind) << i;
    EXPECT_EQ(t.turns[i].text, want[i].text) << i;
    EXPECT_EQ(t.turns[i].tool_name, want[i].tool_name) << i;
  }
  // A string timestamp is parsed as RFC3339 and converted to Unix milliseconds.
  EXPECT_EQ(t.turns[0].at, to_unix_ms(*parse_rfc3339("2026-01-02T03:04:05Z")));
  // A numeric timestamp is taken as milliseconds unchanged.
  EXPECT_EQ(t.turns[8].at, 1700000000000);
  EXPECT_EQ(t.turns[1].model, "claude-opus-4-5");
  EXPECT_EQ(t.turns[2].model, "claude-opus-4-5");
  // A tool result carries no model, even though its call's message named one.
  EXPECT_EQ(t.turns[4].model, std::nullopt);

  // Only the first turn of message m1 is priced: 1M input at $5 plus 1M one-hour writes at $10.
  EXPECT_EQ(t.turns[1].tokens, (TurnTokens{1'000'000, 0, 0, 1'000'000}));
  ASSERT_TRUE(t.turns[1].cost_usd.has_value());
  EXPECT_DOUBLE_EQ(*t.turns[1].cost_usd, 15.0);
  // The tool call and "More." carry the same usage line as "Looking." but get no tokens, so m1's
  // usage is counted once.
  EXPECT_FALSE(t.turns[2].tokens || t.turns[3].tokens);
  // Messages without an id share one owner; the later line's figures replace the earlier ones.
  EXPECT_EQ(t.turns[9].tokens, (TurnTokens{20, 0, 0, 3}));
  // The second id-less line's own turn stays unpriced, because its figures went to the first turn
  // of the shared owner.
  EXPECT_FALSE(t.turns[10].tokens);
}

TEST(Transcript, CodexUsageGoesToTheLatestUnpricedTurn) {
  TempDir dir;
  const auto path = dir / "rollout-2026-01-02T03-04-05-x.jsonl";
  write_file(
      path,
      jsonl({
          R"({"timestamp":"2026-01-02T03:04:05.000Z","type":"session_meta","payload":{"id":"s"}})",
          R"({"type":"event_msg","payload":{"type":"token_count","info":{"last_token_usage":{"input_tokens":5}}}})",
          R"({"type":"turn_context","payload":{"model":"gpt-5"}})",
          R"({"timestamp":"2026-01-02T03:04:06.000Z","type":"event_msg","payload":{"type":"user_message","message":"list files"}})",
          R"({"type":"response_item","payload":{"type":"function_call","name":"shell","call_id":"c1","arguments":"{\"command\":[\"ls\",\"-la\"]}"}})",
          R"({"type":"response_item","payload":{"type":"function_call_output","call_id":"c1","output":"{\"output\":\"a\\nb\",\"metadata\":{}}"}})",
          R"({"type":"event_msg","payload":{"type":"agent_message","message":"Two files."}})",
          R"({"type":"event_msg","payload":{"type":"token_count","info":{"last_token_usage":{"input_tokens":1000000,"cached_input_tokens":400000,"output_tokens":1000000}}}})",
          R"({"type":"event_msg","payload":{"type":"token_count","info":{"last_token_usage":{"input_tokens":10,"cached_input_tokens":20,"output_tokens":1}}}})",
          R"({"type":"event_msg","payload":{"type":"token_count","info":{"last_token_usage":{"input_tokens":1}}}})",
          R"({"type":"event_msg","payload":{"type":"token_count","info":null}})",
          R"({"type":"response_item","payload":{"type":"custom_tool_call","call_id":"c2","input":"not json   at\tall"}})",
          R"({"type":"response_item","payload":{"type":"local_shell_call","call_id":"c3","action":{"type":"exec","command":["git","status"]}}})",
          R"({"type":"response_item","payload":{"type":"custom_tool_call_output","call_id":"zzz","output":"plain"}})",
          R"({"type":"response_item","payload":{"type":"message","role":"assistant"}})",
      }));
  const Transcript t = build("codex", path);
  // Seven turns come out. The session_meta, turn_context and token_count lines make none, and
  // neither does the final assistant message item, which has no content.
  ASSERT_EQ(t.turns.size(), 7u);
  EXPECT_FALSE(t.truncated);
  EXPECT_EQ(t.turns[0].kind, TurnKind::user);
  EXPECT_EQ(t.turns[0].at, to_unix_ms(*parse_rfc3339("2026-01-02T03:04:06Z")));
  // The function call's arguments are a JSON string; its command array is joined with spaces. The
  // model comes from the preceding turn_context.
  EXPECT_EQ(t.turns[1].text, "ls -la");
  EXPECT_EQ(t.turns[1].tool_name, "shell");
  EXPECT_EQ(t.turns[1].model, "gpt-5");
  EXPECT_EQ(t.turns[2].kind, TurnKind::tool_result);
  // The output field inside the JSON-encoded function_call_output is unwrapped. The result takes
  // its call's name through call_id c1.
  EXPECT_EQ(t.turns[2].text, "a\nb");
  EXPECT_EQ(t.turns[2].tool_name, "shell");
  EXPECT_EQ(t.turns[3].text, "Two files.");

  // The first large count goes to the agent message, the latest turn without usage. 400,000 of its
  // 1,000,000 input tokens were cached, which leaves 600,000 uncached input.
  EXPECT_EQ(t.turns[3].tokens, (TurnTokens{600'000, 1'000'000, 400'000, 0}));
  EXPECT_DOUBLE_EQ(*t.turns[3].cost_usd, 10.8);
  // The second count pays for the tool call; cached input never exceeds the input.
  EXPECT_EQ(t.turns[1].tokens, (TurnTokens{0, 1, 10, 0}));
  EXPECT_DOUBLE_EQ(*t.turns[1].cost_usd, 11.25e-6);

  // A custom tool call whose input is not JSON is collapsed as plain text and named "tool".
  EXPECT_EQ(t.turns[4].text, "not json at all");
  EXPECT_EQ(t.turns[4].tool_name, "tool");
  // A local shell call joins its action's command with spaces and is named "shell".
  EXPECT_EQ(t.turns[5].text, "git status");
  EXPECT_EQ(t.turns[5].tool_name, "shell");
  EXPECT_EQ(t.turns[6].text, "plain");
  // This output's call_id matches no call, so the result has no tool name.
  EXPECT_EQ(t.turns[6].tool_name, std::nullopt);
  // Both calls come after every token count, so nothing prices them.
  EXPECT_FALSE(t.turns[4].tokens || t.turns[5].tokens);
}

TEST(Transcript, BlankToolCallsAndResultsMakeNoTurn) {
  TempDir dir;
  const std::string usage = R"("usage":{"input_tokens":1000000})";
  const auto claude = dir / "projects/p/s.jsonl";
  write_file(
      claude,
      jsonl({
          // A call whose input sums up to nothing makes no turn, so it cannot take the message's usage.
          R"({"type":"assistant","message":{"id":"m1","model":"claude-opus-4-5","content":[{"type":"tool_use","id":"tu1","name":"Bash","input":{"command":"  \n "}}],)" +
              usage + "}}",
          R"({"type":"assistant","message":{"id":"m1","model":"claude-opus-4-5","content":[{"type":"tool_use","id":"tu2","name":"Read","input":""},{"type":"text","text":"Done."}],)" +
              usage + "}}",
          R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"tu1","content":" \t"},{"type":"tool_result","tool_use_id":"tu2","content":[]},{"type":"tool_result","tool_use_id":"tu1","content":"out"}]}})",
      }));
  const Transcript c = build("claude_code", claude);
  // Only "Done." and the last tu1 result become turns. The whitespace-only command, the empty
  // input, the blank result and the empty result list all make none.
  ASSERT_EQ(c.turns.size(), 2u);
  EXPECT_EQ(c.turns[0].kind, TurnKind::assistant);
  // "Done." takes m1's usage once, even though both lines of the message carry it.
  EXPECT_EQ(c.turns[0].tokens, (TurnTokens{1'000'000, 0, 0, 0}));
  EXPECT_EQ(c.turns[1].kind, TurnKind::tool_result);
  EXPECT_EQ(c.turns[1].text, "out");
  EXPECT_EQ(c.turns[1].tool_name, "Bash") << "the blank call still names its results";

  const auto codex = dir / "rollout-blank.jsonl";
  write_file(
      codex,
      jsonl({
          R"({"type":"turn_context","payload":{"model":"gpt-5"}})",
          R"({"type":"event_msg","payload":{"type":"agent_message","message":"Working."}})",
          R"({"type":"response_item","payload":{"type":"function_call","name":"shell","call_id":"c1","arguments":"{\"command\":\" \"}"}})",
          R"({"type":"response_item","payload":{"type":"function_call_output","call_id":"c1","output":"{\"output\":\"\\n\"}"}})",
          R"({"type":"response_item","payload":{"type":"custom_tool_call_output","call_id":"c1","output":""}})",
          R"({"type":"event_msg","payload":{"type":"token_count","info":{"last_token_usage":{"input_tokens":7}}}})",
      }));
  const Transcript x = build("codex", codex);
  // The blank shell call and its blank outputs make no turns, so the count of 7 falls to
  // "Working.".
  ASSERT_EQ(x.turns.size(), 1u);
  EXPECT_EQ(x.turns[0].text, "Working.");
  EXPECT_EQ(x.turns[0].tokens, (TurnTokens{7, 0, 0, 0}));
}

// The transcript prices a turn's cache writes by the rule the Claude Code line parser stores them
// by, so a session's list cost and its transcript agree.
TEST(Transcript, CacheWritesSplitLikeTheStoredUsage) {
  // The cases are a zero breakdown beside a total, an empty breakdown, a breakdown that disagrees
  // with the total, negative breakdown entries, and no breakdown at all. The test only demands
  // that the two paths agree, not any particular split.
  const char* usages[] = {
      R"({"input_tokens":1,"cache_creation_input_tokens":300,"cache_creation":{"ephemeral_5m_input_tokens":0,"ephemeral_1h_input_tokens":0}})",
      R"({"input_tokens":1,"cache_creation_input_tokens":300,"cache_creation":{}})",
      R"({"input_tokens":1,"cache_creation_input_tokens":7,"cache_creation":{"ephemeral_5m_input_tokens":100,"ephemeral_1h_input_tokens":200}})",
      R"({"input_tokens":1,"cache_creation_input_tokens":7,"cache_creation":{"ephemeral_5m_input_tokens":-50,"ephemeral_1h_input_tokens":80}})",
      R"({"input_tokens":1,"cache_creation_input_tokens":300,"cache_creation":{"ephemeral_5m_input_tokens":-80,"ephemeral_1h_input_tokens":50}})",
      R"({"input_tokens":1,"cache_creation_input_tokens":300})",
  };
  TempDir dir;
  const auto path = dir / "projects/p/s.jsonl";
  for (const char* usage : usages) {
    const std::string line =
        R"({"type":"assistant","timestamp":"2026-03-01T10:00:00.000Z","requestId":"r1","message":{"id":"m1","model":"claude-opus-4-5","content":[{"type":"text","text":"hi"}],"usage":)" +
        std::string(usage) + "}}";
    // A fresh state and sink each round keep one case's parse apart from the next; exactly one
    // usage record is expected.
    ClaudeState state;
    RecordSink sink = test::make_sink();
    parse_claude_line(line, "s", state, sink);
    ASSERT_EQ(sink.usage.size(), 1u) << usage;
    const TokenCounts& stored = sink.usage[0].tokens;

    // The file is rewritten each round, so the transcript sees only this case's line.
    write_file(path, jsonl({line}));
    const Transcript t = build("claude_code", path);
    ASSERT_EQ(t.turns.size(), 1u) << usage;
    ASSERT_TRUE(t.turns[0].tokens) << usage;
    // The stored five-minute and one-hour writes are summed and cast to the transcript's unsigned
    // count.
    EXPECT_EQ(t.turns[0].tokens->cache_write, static_cast<std::uint64_t>(stored.cw5 + stored.cw1h)) << usage;
    // Exact equality with price_turn on the stored counts means both paths must price the same
    // figures.
    EXPECT_EQ(t.turns[0].cost_usd, price_turn(prices(), "claude_code", "claude-opus-4-5", stored)) << usage;
  }
}

TEST(Transcript, UnknownModelLeavesTheCostAbsent) {
  TempDir dir;
  // The name lacks the rollout prefix; the tool argument alone selects the Codex parsing.
  const auto path = dir / "s.jsonl";
  write_file(
      path,
      jsonl(
          {R"({"type":"turn_context","payload":{"model":"secret-model"}})",
           R"({"type":"event_msg","payload":{"type":"agent_message","message":"hi"}})",
           R"({"type":"event_msg","payload":{"type":"token_count","info":{"last_token_usage":{"input_tokens":3}}}})"}));
  const Transcript t = build("codex", path);
  ASSERT_EQ(t.turns.size(), 1u);
  EXPECT_EQ(t.turns[0].tokens, (TurnTokens{3, 0, 0, 0}));
  // The tokens are kept, but with the model unknown to the price list no cost is set.
  EXPECT_EQ(t.turns[0].cost_usd, std::nullopt);
}

TEST(Transcript, LimitsTurnsAndTexts) {
  TempDir dir;
  std::vector<std::string> lines;
  // 20476 ASCII bytes and then a two-byte character across the 20477 bytes that leave room for "…".
  lines.push_back(claude_user(std::string(20476, 'a') + "\u00e9" + std::string(9519, 'b')));
  // 2005 short prompts after the long line push the file past kMaxTurns.
  for (int i = 0; i < 2005; ++i) {
    lines.push_back(claude_user("prompt " + std::to_string(i)));
  }
  const auto path = dir / "s.jsonl";
  write_file(path, jsonl(lines));
  const Transcript t = build("claude_code", path);
  EXPECT_TRUE(t.truncated);
  ASSERT_EQ(t.turns.size(), kMaxTurns);
  // 20476 'a' plus the three-byte ellipsis is 20479 bytes, within the limit.
  EXPECT_EQ(t.turns[0].text, std::string(20476, 'a') + "\u2026");
  EXPECT_LE(t.turns[0].text.size(), kMaxTurnTextBytes);
  // The long line is turn 0 and prompts 0 through 1998 fill the rest, so the cap is 2000 turns.
  // The six prompts left over are dropped, which sets truncated.
  EXPECT_EQ(t.turns.back().text, "prompt 1998");

  // Exactly the limit, with nothing after it, is whole.
  lines.resize(kMaxTurns);
  write_file(path, jsonl(lines));
  EXPECT_EQ(build("claude_code", path).turns.size(), kMaxTurns);
  EXPECT_TRUE(build("claude_code", path).truncated);  // the first text was cut
  lines[0] = claude_user("short");
  write_file(path, jsonl(lines));
  // With no text cut and nothing past the cap, the flag stays clear.
  EXPECT_FALSE(build("claude_code", path).truncated);

  Transcript small;
  // 20480 bytes fit whole. 20481 bytes are cut to 20477 plus the three-byte ellipsis, which again
  // totals 20480, and the cut sets the flag.
  EXPECT_TRUE(
      push_turn(small, std::nullopt, TurnKind::user, std::string(20480, 'x'), std::nullopt, std::nullopt));
  EXPECT_FALSE(small.truncated);
  EXPECT_TRUE(
      push_turn(small, std::nullopt, TurnKind::user, std::string(20481, 'x'), std::nullopt, std::nullopt));
  EXPECT_TRUE(small.truncated);
  EXPECT_EQ(small.turns.back().text, std::string(20477, 'x') + "\u2026");
}

TEST(Transcript, OtherToolsAndMissingFiles) {
  TempDir dir;
  const auto path = dir / "s.jsonl";
  write_file(path, jsonl({claude_user("hello")}));
  // A tool name the builder doesn't handle gives an empty, untruncated transcript rather than an
  // error.
  const auto other = build_transcript("gemini_cli", path, prices());
  ASSERT_TRUE(other.has_value());
  EXPECT_TRUE(other->turns.empty());
  EXPECT_FALSE(other->truncated);

  const auto missing = build_transcript("codex", dir / "gone.jsonl", prices());
  ASSERT_FALSE(missing.has_value());
  // A missing file becomes an error carrying a message meant for the user.
  EXPECT_EQ(missing.error().message, "This session's file couldn't be read.");

  // A named pipe in the file's place is refused at once instead of waiting for a writer.
  const auto pipe = dir / "pipe.jsonl";
  // The fifo has no writer, so a blocking open would hang.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const auto piped = build_transcript("claude_code", pipe, prices());
  ASSERT_FALSE(piped.has_value());
  EXPECT_EQ(piped.error().message, "This session's file couldn't be read.");
}

TEST(Transcript, ReadsCompressedSessionsAndFlagsABrokenStream) {
  TempDir dir;
  std::vector<std::string> lines;
  // A fixed-seed linear congruential generator fills each line with letters that compress poorly.
  // Half of the compressed stream then holds some, but not all, of the 300 lines.
  std::uint32_t seed = 7;
  for (int i = 0; i < 300; ++i) {
    std::string text = "prompt " + std::to_string(i) + " ";
    for (int j = 0; j < 4000; ++j) {
      seed = seed * 1103515245u + 12345u;
      text += static_cast<char>('a' + (seed >> 16) % 26);
    }
    lines.push_back(codex_user(text));
  }
  const std::string compressed = zstd_compress(jsonl(lines));

  const auto whole = dir / "rollout-x.jsonl.zst";
  write_file(whole, compressed);
  const Transcript t = build("codex", whole);
  EXPECT_EQ(t.turns.size(), 300u);
  EXPECT_FALSE(t.truncated);

  // A stream cut off half-way answers the turns before the break, marked as incomplete.
  const auto broken = dir / "rollout-y.jsonl.zst";
  // Only the first half of the compressed bytes is written, so the zstd frame ends mid-stream.
  write_file(broken, std::string_view(compressed).substr(0, compressed.size() / 2));
  const Transcript partial = build("codex", broken);
  EXPECT_GT(partial.turns.size(), 0u);
  EXPECT_LT(partial.turns.size(), 300u);
  EXPECT_TRUE(partial.truncated);
  // The first turn comes through whole enough to start with its prefix.
  EXPECT_EQ(partial.turns.front().text.substr(0, 9), "prompt 0 ");
}

TEST(Transcript, SkipsAnOverlongLineAndSaysSo) {
  TempDir dir;
  const auto path = dir / "s.jsonl";
  write_file(path,
             jsonl({claude_user("before"), claude_user(std::string(9 << 20, 'x')), claude_user("after")}));
  const Transcript t = build("claude_code", path);
  ASSERT_EQ(t.turns.size(), 2u);
  EXPECT_EQ(t.turns[0].text, "before");
  EXPECT_EQ(t.turns[1].text, "after");
  EXPECT_TRUE(t.truncated);
}

TEST(Transcript, RefusesJsonNestedTooDeep) {
  TempDir dir;
  // 100,000 nested brackets on each side.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  const auto path = dir / "rollout-deep.jsonl";
  write_file(path, jsonl({R"({"type":"event_msg","payload":{"type":"user_message","message":"hi","x":)" +
                              deep + "}}",
                          Json{{"type", "response_item"},
                               {"payload", {{"type", "function_call"}, {"name", "f"}, {"arguments", deep}}}}
                              .dump()}));
  const Transcript t = build("codex", path);
  // The user message carrying the deep field makes no turn. The function call's arguments can't be
  // parsed at that depth, so they are summarised as raw text cut to 300 characters plus the
  // ellipsis.
  ASSERT_EQ(t.turns.size(), 1u);
  EXPECT_EQ(t.turns[0].kind, TurnKind::tool_call);
  EXPECT_EQ(t.turns[0].text, std::string(300, '[') + "\u2026");
}

TEST(TranscriptText, SummarisesToolInputs) {
  struct Case {
    Json input;
    std::string_view want;
  };
  // The cases show the order of preference: command over description, a cmd array joined with its
  // non-strings skipped, path when the command has no strings, and file_path over path. Unknown
  // keys are dumped in their given order. A string holding JSON is parsed first, and other strings
  // are collapsed.
  const Case cases[] = {
      {Json::parse(R"({"description":"d","command":"git  status"})"), "git status"},
      {Json::parse(R"({"cmd":["ls",1,"-la"]})"), "ls -la"},
      {Json::parse(R"({"command":[1,2],"path":"/tmp/x"})"), "/tmp/x"},
      {Json::parse(R"({"file_path":"/a","path":"/b"})"), "/a"},
      {Json::parse(R"({"zeta":1,"alpha":[true,null]})"), R"({"zeta":1,"alpha":[true,null]})"},
      {Json("{\"query\":\"q\"}"), "q"},
      {Json("not\n json"), "not json"},
      {Json("42"), "42"},
      {Json(), "null"},
      {Json::parse("[1, 2]"), "[1,2]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tool_input_summary(c.input), c.want) << c.input.dump();
  }
  const std::string summary = tool_input_summary(Json{{"prompt", std::string(400, 'p')}});
  // A long string value is cut to 300 characters and the ellipsis.
  EXPECT_EQ(summary, std::string(300, 'p') + "\u2026");
}

TEST(TranscriptText, ResultTextsAndTimestamps) {
  EXPECT_EQ(tool_result_text(Json()), "");
  EXPECT_EQ(tool_result_text(Json("out")), "out");
  // Text parts are joined by newlines and images become "[image]", while non-object entries are
  // dropped. An object is dumped with its keys in the order given.
  EXPECT_EQ(tool_result_text(
                Json::parse(R"([{"type":"text","text":"a"},3,{"type":"image"},{"type":"text","text":"b"}])")),
            "a\n[image]\nb");
  EXPECT_EQ(tool_result_text(Json::parse(R"({"b":1,"a":2})")), R"({"b":1,"a":2})");

  EXPECT_EQ(line_timestamp(Json::parse(R"({"timestamp":1700000000123})")), 1700000000123);
  EXPECT_EQ(line_timestamp(Json::parse(R"({"timestamp":"1970-01-01T00:00:01.5Z"})")), 1500);
  EXPECT_EQ(line_timestamp(Json::parse(R"({"timestamp":"yesterday"})")), std::nullopt);
  EXPECT_EQ(line_timestamp(Json::parse(R"({"timestamp":1.5})")), std::nullopt);
  // Integers are taken as milliseconds, and RFC3339 strings keep their fraction. An unparseable
  // string, a fractional number and a value too large for the result give no timestamp.
  EXPECT_EQ(line_timestamp(Json::parse(R"({"timestamp":18446744073709551615})")), std::nullopt);
}

TEST(TranscriptText, CutsByCharacters) {
  struct Case {
    std::string_view text;
    std::size_t limit;
    std::string_view want;
  };
  // Whitespace runs, including the ideographic space, line separator and no-break space, collapse
  // to one space and are trimmed. The limit counts characters, so two "é" survive a limit of 2. A
  // cut keeps a trailing space, and a limit of 0 leaves only the ellipsis.
  const Case cases[] = {
      {"  a \t\n b  ", 80, "a b"},
      {"\u3000x\u2028y\u00a0", 80, "x y"},
      {"abcdef", 3, "abc\u2026"},
      {"ab cd", 3, "ab \u2026"},
      {"\u00e9\u00e9\u00e9\u00e9", 2, "\u00e9\u00e9\u2026"},
      {"abc", 3, "abc"},
      {"", 3, ""},
      {"a\xff  \xc3", 80, "a\xff \xc3"},  // bytes that are not UTF-8 are characters of their own
      {"abc", 0, "\u2026"},
      {" a  b ", SIZE_MAX, "a b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(collapse_and_cut(c.text, c.limit), c.want) << c.text;
  }
  // The limit holds the ellipsis too: of "ab\u00e9xyz" cut to 6 bytes, 3 are left for the text,
  // and the character across them goes whole.
  std::string text = "ab\u00e9xyz";
  // truncate_text counts bytes, reports whether it cut, and drops a character that crosses the
  // room left for the text.
  EXPECT_TRUE(truncate_text(text, 6));
  EXPECT_EQ(text, "ab\u2026");
  // "abc" fills exactly the 3 bytes of room, so the cut falls just before "é".
  std::string exact = "abc\u00e9xy";
  EXPECT_TRUE(truncate_text(exact, 6));
  EXPECT_EQ(exact, "abc\u2026");
  std::string fits = "abc";
  // Text already within the limit is left alone and false is returned.
  EXPECT_FALSE(truncate_text(fits, 3));
}

TEST(SessionLines, BoundsLineLengthAndKeepsTheLastPiece) {
  TempDir dir;
  const auto path = dir / "lines.jsonl";
  const std::string longest(SessionLines::kMaxLineBytes, 'x');
  // Only '\n' ends a line, so "A\r\n" keeps its '\r'. A line of exactly kMaxLineBytes comes back,
  // while one a byte longer is skipped, counted and marks the reader incomplete. The final "B"
  // without a newline is still returned.
  write_file(path, "A\r\n" + longest + "\n" + std::string(SessionLines::kMaxLineBytes + 1, 'y') + "\n\nB");
  auto lines = open_session_file(path);
  ASSERT_TRUE(lines.has_value());
  EXPECT_EQ(lines->next(), "A\r");
  EXPECT_EQ(lines->next()->size(), longest.size());
  EXPECT_EQ(lines->next(), "");
  EXPECT_EQ(lines->next(), "B");
  EXPECT_EQ(lines->next(), std::nullopt);
  EXPECT_EQ(lines->skipped_lines(), 1u);
  EXPECT_TRUE(lines->incomplete());
}

// Line ends at every position around the end of a full buffer: a line that lies in the buffer
// whole and one that runs on into the next read come back the same.
TEST(SessionLines, LinesAcrossTheEndOfARead) {
  // The first line runs from six bytes below kBufferBytes to one above. Its newline and the short
  // lines after it thus land on each position around the end of the first read.
  for (std::size_t first = SessionLines::kBufferBytes - 6; first <= SessionLines::kBufferBytes + 1; ++first) {
    TempDir dir;
    const auto path = dir / "lines.jsonl";
    std::vector<std::string> want = {std::string(first, 'x'), "", "a", "bc", "def", std::string(300, 'z')};
    std::string text;
    for (const auto& line : want) text += line + "\n";
    write_file(path, text);
    auto lines = open_session_file(path);
    ASSERT_TRUE(lines.has_value());
    std::vector<std::string> got;
    while (const auto line = lines->next()) got.emplace_back(*line);
    EXPECT_EQ(got, want) << first;
    EXPECT_FALSE(lines->incomplete()) << first;
  }
}

TEST(SessionLines, StopsDecompressingAtTheOutputCap) {
  TempDir dir;
  const auto path = dir / "big.jsonl.zst";
  // 516 MiB of 4 MiB lines, compressed in a stream so the test never holds it whole.
  {
    std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> cctx(ZSTD_createCCtx(), &ZSTD_freeCCtx);
    std::string chunk(4 << 20, 'x');
    chunk.back() = '\n';
    std::string out;
    std::vector<char> buffer(ZSTD_CStreamOutSize());
    // There are 129 chunks, each one line ending in '\n', and the last call ends the frame.
    for (int i = 0; i < 129; ++i) {
      ZSTD_inBuffer in{chunk.data(), chunk.size(), 0};
      const auto mode = i == 128 ? ZSTD_e_end : ZSTD_e_continue;
      std::size_t remaining = 0;
      do {
        ZSTD_outBuffer o{buffer.data(), buffer.size(), 0};
        remaining = ZSTD_compressStream2(cctx.get(), &o, &in, mode);
        ASSERT_FALSE(ZSTD_isError(remaining));
        out.append(buffer.data(), o.pos);
      } while (mode == ZSTD_e_end ? remaining != 0 : in.pos < in.size);
    }
    write_file(path, out);
  }
  auto lines = open_session_file(path);
  ASSERT_TRUE(lines.has_value());
  std::size_t count = 0;
  while (lines->next()) {
    ++count;
  }
  // Only 128 of the 129 lines come back and the reader is marked incomplete, so decompression
  // stopped before the last 4 MiB line.
  EXPECT_EQ(count, 128u);
  EXPECT_TRUE(lines->incomplete());
}

TEST(SessionLines, ReadsTheLastMebibyteNewestFirst) {
  TempDir dir;
  const auto small = dir / "small.jsonl";
  write_file(small, "one\ntwo\r\nthree\n");
  // Lines come newest first; the trailing newline gives a leading empty line, and '\r' is kept.
  EXPECT_EQ(tail_lines(small), (std::vector<std::string>{"", "three", "two\r", "one"}));

  const auto big = dir / "big.jsonl";
  std::string text = "first line that the window cuts\n";
  // The text is 32 + (2^20 − 10) + 5 = 2^20 + 27 bytes, so the last mebibyte starts 27 bytes in,
  // inside the first line. That partial line is dropped, leaving "last" and the z line.
  text += std::string((1 << 20) - 10, 'z') + "\nlast";
  write_file(big, text);
  const auto lines = tail_lines(big);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "last");
  EXPECT_EQ(lines[1].size(), (1u << 20) - 10);
  // A missing file yields no lines rather than an error.
  EXPECT_TRUE(tail_lines(dir / "missing").empty());
}

}  // namespace
}  // namespace vigil
