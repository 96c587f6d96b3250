// Every reader of outside JSON walks what it reads with a bounded depth: a hostile or broken file
// nested far deeper than any real record is an unreadable record, never a stack overflow that takes
// the scan down (and takes it down again at every later scan of the same file).
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "collector/readers/accounts.hpp"
#include "collector/readers/amp.hpp"
#include "collector/readers/claude_code.hpp"
#include "collector/readers/cline.hpp"
#include "collector/readers/codex.hpp"
#include "collector/readers/copilot.hpp"
#include "collector/readers/gemini_qwen.hpp"
#include "collector/readers/opencode.hpp"
#include "collector/readers/session_state.hpp"
#include "support/record_sink.hpp"
#include "support/temp_dir.hpp"

namespace vigil {
namespace {

using test::make_sink;

// A depth far beyond any real record. The tests also expect a tenth of it, 20,000, to be refused,
// while depth 100 must still read.
constexpr std::size_t kDeep = 200'000;

// `inner` inside `depth` arrays.
std::string nest(std::size_t depth, std::string_view inner = "1") {
  // For example, nest(2) gives [[1]].
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

// A document whose "x" member holds the nested arrays, ahead of the members that would be read.
std::string with_member(std::size_t depth, std::string_view rest) {
  // with_member(1, "a":2) gives {"x":[1],"a":2}. The deep value comes first, so a reader must get
  // past it before it reaches the members it wants.
  return R"({"x":)" + nest(depth) + "," + std::string(rest) + "}";
}

// Members of one Amp thread with a single message carrying usage, so a readable file yields
// exactly one usage record.
constexpr std::string_view kAmpThread =
    R"("id":"T-deep","messages":[{"messageId":1,"usage":{"model":"claude-x",)"
    R"("timestamp":"2026-02-01T10:00:00Z","inputTokens":10,"outputTokens":2}}])";

TEST(DeepNesting, ClaudeCodeLinesAreRefusedPastTheLimitAndReadBelowIt) {
  const auto line = [](std::size_t depth) {
    // The line nests twice, once in toolUseResult and once inside the tool_use input's command.
    return R"({"type":"assistant","uuid":"a","timestamp":"2026-03-01T10:00:00Z","requestId":"r",)"
           R"("toolUseResult":)" +
           nest(depth) +
           R"(,"message":{"id":"m","model":"claude-opus-4","usage":{"input_tokens":3},"content":[)"
           R"({"type":"tool_use","id":"t","name":"Bash","input":{"command":)" +
           nest(depth, R"("ls")") + "}}]}}";
  };
  // At both depths there must be neither a session nor usage, so the whole line is refused rather
  // than read around its deep parts.
  for (const std::size_t depth : {kDeep, std::size_t{kDeep / 10}}) {
    RecordSink sink = make_sink(true);
    ClaudeState state;
    parse_claude_line(line(depth), "s", state, sink);
    EXPECT_TRUE(sink.sessions.empty()) << depth;
    EXPECT_TRUE(sink.usage.empty()) << depth;
    // A bare nested line reuses the state left by a refused line; it is checked only by not
    // bringing the test down.
    parse_claude_line(nest(depth), "s", state, sink);
  }
  RecordSink sink = make_sink(true);
  ClaudeState state;
  // At depth 100 the same line reads normally, giving one usage record and one content entry in
  // the make_sink(true) sink.
  parse_claude_line(line(100), "s", state, sink);
  EXPECT_EQ(sink.usage.size(), 1u);
  EXPECT_EQ(sink.content.size(), 1u);
}

TEST(DeepNesting, WholeFileReadersTakeNothingFromAFileNestedPastTheLimit) {
  RecordSink shallow = make_sink();
  // Depth 100 keeps the Amp thread readable, so the empty results below come from the depth alone.
  read_amp_thread("/a/threads/T-deep.json", with_member(100, kAmpThread), shallow);
  EXPECT_EQ(shallow.usage.size(), 1u);

  // Each sink takes both the pure nesting and the Amp members behind a deep value, through all
  // five whole-file readers, and none may add a record or a session.
  for (const std::string& bytes : {nest(kDeep), with_member(kDeep, kAmpThread)}) {
    RecordSink sink = make_sink(true);
    read_amp_thread("/a/threads/T-deep.json", bytes, sink);
    read_cline_task("/c/tasks/t1/ui_messages.json", bytes, sink);
    read_vscode_chat_session("/v/User/workspaceStorage/w/chatSessions/s.json", bytes, sink);
    read_gemini_chat("/g/.gemini/tmp/p/chats/session-1.json", bytes, sink);
    read_opencode_message_file(bytes, sink);
    EXPECT_TRUE(sink.usage.empty());
    EXPECT_TRUE(sink.sessions.empty());
  }
}

TEST(DeepNesting, LineReadersTakeNothingFromALineNestedPastTheLimit) {
  for (const std::string& line : {nest(kDeep), with_member(kDeep, R"("type":"x")")}) {
    RecordSink sink = make_sink(true);
    SessionState session;
    parse_copilot_cli_line(line, "/h/.copilot/session-state/s/events.jsonl", sink);
    parse_gemini_line(line, "/g/.gemini/tmp/p/chats/session-1.jsonl", session, sink);
    parse_qwen_line(line, "/q/.qwen/projects/p/chats/c.jsonl", sink);
    parse_opencode_message(line, "msg", "ses", sink);
    // Codex keeps state across lines; a fresh one for each input keeps the two cases apart.
    CodexState codex;
    parse_codex_line(line, codex, sink);
    EXPECT_TRUE(sink.usage.empty());
    EXPECT_TRUE(sink.sessions.empty());
  }
}

// An account file nested past the limit reads as no account, while the same member at depth 100
// still gives one.
TEST(DeepNesting, AccountFilesNestedPastTheLimitGiveNoAccount) {
  test::TempDir dir;
  const std::string account = R"("oauthAccount":{"emailAddress":"me@example.com"})";
  dir.write("home/.claude/.claude.json", with_member(100, account));
  EXPECT_TRUE(read_claude_account(dir / "home/.claude", "").has_value());
  dir.write("home/.claude/.claude.json", with_member(kDeep, account));
  EXPECT_EQ(read_claude_account(dir / "home/.claude", ""), std::nullopt);
  // For Codex only the deep case is checked.
  dir.write("codex/auth.json", with_member(kDeep, R"("tokens":null)"));
  EXPECT_EQ(read_codex_account(dir / "codex"), std::nullopt);
}

}  // namespace
}  // namespace vigil
