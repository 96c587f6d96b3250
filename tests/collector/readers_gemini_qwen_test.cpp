/*
 * Tests for the Gemini and Qwen chat readers: which file names each reader takes and in which
 * form, and how Gemini whole-file chats and line files become usage records and session facts.
 * They also cover how SessionState carries the Gemini session id between incremental reads as JSON
 * text, and how Qwen usageMetadata turns into token counts. Gemini line parsing takes the state by
 * reference, and the first usable line fixes its session; Qwen lines need no state.
 */
#include "collector/readers/gemini_qwen.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>

#include "collector/reader.hpp"
#include "support/record_sink.hpp"
#include "support/temp_dir.hpp"

namespace vigil {
namespace {

using test::make_sink;

// Gemini files need a session- prefix with something after it and a chats parent; .jsonl is read
// by lines and .json whole. Qwen takes only .jsonl, directly under chats or one folder below it,
// and matches chats case-sensitively.
TEST(ChatFileKinds, FollowTheFileAndFolderNames) {
  EXPECT_EQ(gemini_file_kind("/g/tmp/h/chats/session-1.jsonl"), ChatFileKind::lines);
  EXPECT_EQ(gemini_file_kind("/g/tmp/h/chats/session-1.json"), ChatFileKind::whole_file);
  EXPECT_EQ(gemini_file_kind("/g/tmp/h/chats/session.json"), ChatFileKind::none);
  EXPECT_EQ(gemini_file_kind("/g/tmp/h/other/session-1.json"), ChatFileKind::none);
  EXPECT_EQ(gemini_file_kind("/g/tmp/h/chats/session-1.txt"), ChatFileKind::none);

  EXPECT_EQ(qwen_file_kind("/q/chats/x.jsonl"), ChatFileKind::lines);
  EXPECT_EQ(qwen_file_kind("/q/chats/sub/x.jsonl"), ChatFileKind::lines);
  EXPECT_EQ(qwen_file_kind("/q/chats/a/b/x.jsonl"), ChatFileKind::none);
  EXPECT_EQ(qwen_file_kind("/q/Chats/x.jsonl"), ChatFileKind::none);
  EXPECT_EQ(qwen_file_kind("/q/chats/x.json"), ChatFileKind::none);
}

TEST(GeminiChat, WholeFileGivesHeadFactsAndTokenSums) {
  auto s = make_sink();
  read_gemini_chat("/g/chats/session-f.json", R"({
    "sessionId": "g-1", "startTime": "2026-02-01T09:00:00Z", "kind": "subagent",
    "messages": [
      {"id": "m1", "timestamp": "2026-02-01T09:05:00Z", "model": "gemini-x",
       "tokens": {"input": 100, "cached": 150, "tool": 20, "output": 30, "thoughts": 10}},
      {"id": "m2", "timestamp": "2026-02-01T09:06:00Z", "type": "user"},
      "not a message"
    ]})",
                   s);
  ASSERT_EQ(s.usage.size(), 1u);
  const UsageRecord& r = s.usage[0];
  EXPECT_EQ(r.key, "g-1:m1");
  EXPECT_EQ(r.route, "other");
  // Input 100 with 150 cached comes out as cache_read 100, so cached is capped at the input, and
  // the input of 20 equals the tool count. Output 40 is output 30 plus thoughts 10, and reasoning
  // keeps the 10.
  EXPECT_EQ(r.tokens.input, 20);
  EXPECT_EQ(r.tokens.cache_read, 100);
  EXPECT_EQ(r.tokens.output, 40);
  EXPECT_EQ(r.tokens.reasoning, 10);
  const SessionInfo& info = s.sessions.at("g-1");
  EXPECT_EQ(info.started_at, "2026-02-01T09:00:00.000Z");
  // The user message adds no record, but its 09:06 time is the last activity; the string entry in
  // messages is skipped.
  EXPECT_EQ(info.last_activity_at, "2026-02-01T09:06:00.000Z");
  EXPECT_EQ(info.entrypoint, "cli");
  // kind subagent in the head marks the session as a subagent.
  EXPECT_TRUE(info.is_subagent);
}

// A head whose startTime is June 2025 adds no session facts, yet its messages are still read. The
// start then comes from the message, and the entrypoint stays unset.
TEST(GeminiChat, OldHeadTouchesNothingButMessagesAreStillRead) {
  auto s = make_sink();
  read_gemini_chat("/g/chats/session-f.json", R"({"startTime": "2025-06-01T00:00:00Z", "kind": "main",
    "messages": [{"id": "m1", "timestamp": "2026-02-01T09:05:00Z", "model": "g", "tokens": {"input": 5}}]})",
                   s);
  ASSERT_EQ(s.usage.size(), 1u);
  EXPECT_EQ(s.usage[0].key, "session-f:m1");  // no sessionId: the file stem
  EXPECT_EQ(s.sessions.at("session-f").started_at, "2026-02-01T09:05:00.000Z");
  EXPECT_EQ(s.sessions.at("session-f").entrypoint, std::nullopt);
}

// A broken line leaves the state empty. A message line with no head before it takes the file stem
// as the session. A head read later neither renames the session nor uses its own id, though its
// subagent kind still applies.
TEST(GeminiLines, FirstValidLineDecidesTheSession) {
  const std::filesystem::path file = "/g/chats/session-stem.jsonl";
  auto s = make_sink();
  SessionState state;
  parse_gemini_line("{broken", file, state, s);
  EXPECT_EQ(state.session, std::nullopt);
  parse_gemini_line(R"({"id":"m1","timestamp":"2026-02-01T09:05:00Z","model":"g","tokens":{"input":5}})",
                    file, state, s);
  EXPECT_EQ(state.session, "session-stem");
  parse_gemini_line(R"({"sessionId":"later","startTime":"2026-02-01T09:00:00Z","kind":"subagent"})", file,
                    state, s);
  EXPECT_EQ(s.sessions.size(), 1u);
  EXPECT_TRUE(s.sessions.at("session-stem").is_subagent);
  // Only the session id is saved, as a one-member JSON object.
  EXPECT_EQ(serialize_state(state), R"({"session":"session-stem"})");

  SessionState head_first;
  auto t = make_sink();
  // A head read first sets the session from its sessionId; with no kind, the session is not a
  // subagent.
  parse_gemini_line(R"({"sessionId":"head-id","startTime":"2026-02-01T09:00:00Z"})", file, head_first, t);
  EXPECT_EQ(head_first.session, "head-id");
  EXPECT_FALSE(t.sessions.at("head-id").is_subagent);
}

// A line with $patch is dropped whole, including the message in its $set. A plain $set line lists
// messages again and re-emits m1 under the same key, so the sink holds it twice.
TEST(GeminiLines, PatchLinesAreIgnoredAndSetLinesRepeatKeys) {
  const std::filesystem::path file = "/g/chats/session-x.jsonl";
  auto s = make_sink();
  SessionState state{"sid"};
  const char* message = R"({"id":"m1","timestamp":"2026-02-01T09:05:00Z","model":"g","tokens":{"input":5}})";
  parse_gemini_line(message, file, state, s);
  parse_gemini_line(
      R"({"id":"m1","$patch":1,"$set":{"messages":[{"id":"p","timestamp":"2026-02-01T09:09:00Z","model":"g","tokens":{"input":9}}]}})",
      file, state, s);
  parse_gemini_line(
      R"({"$set":{"messages":[{"id":"m1","timestamp":"2026-02-01T09:05:00Z","model":"g","tokens":{"input":5}}]}})",
      file, state, s);
  ASSERT_EQ(s.usage.size(), 2u);
  EXPECT_EQ(s.usage[0].key, "sid:m1");
  EXPECT_EQ(s.usage[1].key, "sid:m1");
  // The patched message's 09:09 time is never applied.
  EXPECT_EQ(s.sessions.at("sid").last_activity_at, "2026-02-01T09:05:00.000Z");
}

TEST(GeminiLines, ReadIncrementallyTheStateCarriesTheSessionToLaterReads) {
  test::TempDir dir;
  const auto path =
      dir.write("tmp/h/chats/session-9.jsonl",
                R"({"sessionId":"g-9","startTime":"2026-02-01T09:00:00Z"})"
                "\n"
                R"({"id":"m1","timestamp":"2026-02-01T09:01:00Z","model":"g","tokens":{"input":3}})"
                "\n");
  // Each read opens the file, rebuilds the state from text and starts at the given byte offset. It
  // returns where it stopped together with the state serialised again, as an incremental scan
  // would keep them between runs.
  auto read_from = [&](std::uint64_t start, const std::string& state_text, RecordSink& s) {
    SessionState state = read_session_state(state_text);
    auto file = open_source_file(path);
    EXPECT_TRUE(file.has_value());
    auto progress = read_lines(*file, start, false, std::numeric_limits<std::uint64_t>::max(),
                               steady_now() + std::chrono::hours(1),
                               [&](std::string_view line) { parse_gemini_line(line, path, state, s); });
    EXPECT_TRUE(progress.has_value());
    return std::pair{progress->offset, serialize_state(state)};
  };
  auto first = make_sink();
  const auto [offset, state_text] = read_from(0, "", first);
  EXPECT_EQ(state_text, R"({"session":"g-9"})");

  std::ofstream(path, std::ios::app)
      << R"({"id":"m2","timestamp":"2026-02-01T09:02:00Z","model":"g","tokens":{"input":4}})"
      << "\n";
  auto second = make_sink();
  // The second read starts past the head line, so the g-9 in the key can only come from the
  // carried state text.
  read_from(offset, state_text, second);
  ASSERT_EQ(second.usage.size(), 1u);
  EXPECT_EQ(second.usage[0].key, "g-9:m2");
}

// Anything that is not an object with a string session reads as no session. Other members are
// ignored, and an escaped quote survives.
TEST(SessionStateText, RoundTripsAndFallsBackToNoSession) {
  EXPECT_EQ(serialize_state(SessionState{}), R"({"session":null})");
  EXPECT_EQ(read_session_state(R"({"session":"a\"b","other":1})").session, "a\"b");
  for (const char* text : {"", "null", "[]", R"({"session":3})", R"({"x":1})", "{"})
    EXPECT_EQ(read_session_state(text).session, std::nullopt) << text;
}

// In these cases output is the larger of total minus prompt and candidates plus thoughts. 1250 -
// 1000 = 250 beats 30 + 50 = 80, while totals of 1000 and 900 leave 0 and -100, so 80 wins. Input
// is 1000 prompt minus 400 cached, which is 600.
TEST(QwenLines, UsageMetadataArithmetic) {
  struct Case {
    const char* total;
    std::int64_t output;
  };
  for (const Case& c : {Case{"1250", 250}, Case{"1000", 80}, Case{"900", 80}}) {
    auto s = make_sink();
    const std::string line =
        std::string(
            R"({"type":"assistant","uuid":"u1","sessionId":"q-1","timestamp":"2026-02-01T09:00:00Z",)") +
        R"("model":"qwen-x","usageMetadata":{"promptTokenCount":1000,"cachedContentTokenCount":400,)" +
        R"("candidatesTokenCount":30,"thoughtsTokenCount":50,"totalTokenCount":)" + c.total + "}}";
    parse_qwen_line(line, "/q/chats/file.jsonl", s);
    ASSERT_EQ(s.usage.size(), 1u) << c.total;
    const UsageRecord& r = s.usage[0];
    EXPECT_EQ(r.key, "q-1:u1");
    EXPECT_EQ(r.tokens.input, 600);
    EXPECT_EQ(r.tokens.cache_read, 400);
    EXPECT_EQ(r.tokens.output, c.output) << c.total;
    EXPECT_EQ(r.tokens.reasoning, 50);
  }
}

// A user line makes no record even with a model and usageMetadata, but its cwd, branch and version
// persist. The later numeric cwd does not replace /w. With no sessionId, the file stem keys the
// session.
TEST(QwenLines, SessionFactsPersistAcrossLinesAndOnlyRepliesCount) {
  auto s = make_sink();
  const std::filesystem::path file = "/q/chats/stem.jsonl";
  parse_qwen_line(
      R"({"type":"user","uuid":"u0","timestamp":"2026-02-01T09:00:00Z","cwd":"/w","gitBranch":"main","version":"1.2",)"
      R"("model":"q","usageMetadata":{"promptTokenCount":5}})",
      file, s);
  parse_qwen_line(R"({"type":"assistant","uuid":"u1","timestamp":"2026-02-01T09:01:00Z","cwd":7})", file, s);
  EXPECT_TRUE(s.usage.empty());
  const SessionInfo& info = s.sessions.at("stem");
  EXPECT_EQ(info.cwd, "/w");
  EXPECT_EQ(info.branch, "main");
  EXPECT_EQ(info.tool_version, "1.2");
  EXPECT_EQ(info.entrypoint, "cli");
  EXPECT_EQ(info.last_activity_at, "2026-02-01T09:01:00.000Z");
}

}  // namespace
}  // namespace vigil
