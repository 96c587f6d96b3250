/*
 * Tests for the Copilot readers: which paths count as VS Code chat session files, how a whole-file
 * or line-form chat session becomes one session's start, last activity and working folder, how
 * file URIs decode to paths, and how Copilot CLI event lines become usage records and session
 * facts. Each test feeds text straight to a reader and inspects the sink from make_sink. The chat
 * file itself is never written; only the workspace.json beside its folder is put on disk.
 */
#include "collector/readers/copilot.hpp"

#include <gtest/gtest.h>

#include "support/record_sink.hpp"
#include "support/temp_dir.hpp"

namespace vigil {
namespace {

namespace fs = std::filesystem;
using test::make_sink;
using test::TempDir;

// 2026-02-01T10:00:00.000Z and neighbours, in Unix milliseconds.
constexpr const char* kFeb1 = "1769940000000";
// One hour after kFeb1, so it is the 11:00 time the tests expect as later activity.
constexpr const char* kFeb1Later = "1769943600000";
// A December 2025 time, before the February ones; the tests use it as a request too old to keep a
// session.
constexpr const char* kDec2025 = "1764582000000";

// The folder must be named exactly chatSessions or emptyWindowChatSessions and be the file's
// direct parent. The extension must be lowercase .json or .jsonl, and both names are matched
// case-sensitively.
TEST(CopilotChat, RecognisesSessionFilesByFolderAndExtension) {
  const std::pair<const char*, bool> cases[] = {
      {"/w/ws1/chatSessions/a.json", true},        {"/w/ws1/chatSessions/a.jsonl", true},
      {"/w/emptyWindowChatSessions/a.json", true}, {"/w/ws1/chatsessions/a.json", false},
      {"/w/ws1/chatSessions/a.JSON", false},       {"/w/ws1/chatSessions/x/a.json", false},
      {"/w/ws1/chatSessions/a.txt", false},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(is_chat_session_file(path), expected) << path;
}

TEST(CopilotChat, WholeFileTouchesRequestsCreationAndWorkspaceFolder) {
  TempDir dir;
  // workspace.json sits in ws1, the parent of the chatSessions folder, and its folder URI is where
  // the session's cwd comes from; %20 decodes to the space in the expected path.
  dir.write("ws1/workspace.json", R"({"folder":"file:///home/me/my%20proj"})");
  // Only this path is used: it locates workspace.json and gives the stem, while the body is passed
  // in directly.
  const auto file = dir / "ws1/chatSessions/stem-id.json";
  // The requests are the later time, a string timestamp, a bare 7 and the December time; the
  // malformed entries are skipped, and the newest valid request sets last activity.
  const std::string body = std::string(R"({"sessionId":"chat-1","creationDate":)") + kFeb1 +
                           R"(,"requests":[{"timestamp":)" + kFeb1Later +
                           R"(},{"timestamp":"x"},7,{"timestamp":)" + kDec2025 + "}]}";
  auto s = make_sink();
  read_vscode_chat_session(file, body, s);
  ASSERT_EQ(s.sessions.size(), 1u);
  // The session is keyed by the body's sessionId, not by the file stem stem-id.
  const SessionInfo& info = s.sessions.at("chat-1");
  EXPECT_EQ(info.started_at, "2026-02-01T10:00:00.000Z");  // the creation time
  EXPECT_EQ(info.last_activity_at, "2026-02-01T11:00:00.000Z");
  EXPECT_EQ(info.entrypoint, "vscode");
  EXPECT_EQ(info.cwd, "/home/me/my proj");
  // Chat sessions only describe the session and give no usage records.
  EXPECT_TRUE(s.usage.empty());
}

// A creation date alone does not make a session. With only a December request, with no requests,
// or with a truncated body, the sink stays empty.
TEST(CopilotChat, SessionWithoutRecentRequestsLeavesNothing) {
  const std::string old_only = std::string(R"({"sessionId":"c","creationDate":)") + kFeb1 +
                               R"(,"requests":[{"timestamp":)" + kDec2025 + "}]}";
  for (const std::string& body :
       {old_only, std::string(R"({"sessionId":"c","requests":[]})"), std::string("{")}) {
    auto s = make_sink();
    read_vscode_chat_session("/w/chatSessions/c.json", body, s);
    EXPECT_TRUE(s.sessions.empty()) << body;
  }
}

// In the line form the kind 0 line is the session head, and kind 2 lines keyed under requests
// append requests. A line that is not JSON is skipped.
TEST(CopilotChat, LinesFormAppliesHeadAndAppendedRequests) {
  const std::string with_id = std::string(R"({"kind":0,"v":{"sessionId":"from-head","requests":[]}})") +
                              "\n" + "not json\n" + R"({"kind":2,"k":["requests",0],"v":[{"timestamp":)" +
                              kDec2025 + "}]}\n" + R"({"kind":2,"k":["title"],"v":[{"timestamp":)" + kFeb1 +
                              "}]}\n" + R"({"kind":2,"k":["requests"],"v":[{"timestamp":)" + kFeb1Later +
                              "}]}";
  auto s = make_sink();
  read_vscode_chat_session("/w/chatSessions/stem.jsonl", with_id, s);
  ASSERT_EQ(s.sessions.size(), 1u);
  // The head has no creationDate, so the start comes from the request appended at 11:00. Neither
  // the title line's 10:00 time nor the December request moves it.
  EXPECT_EQ(s.sessions.at("from-head").started_at, "2026-02-01T11:00:00.000Z");

  // With no sessionId in the head, the session is keyed by the file stem, and the head's
  // creationDate sets the start.
  const std::string without_id = std::string(R"({"kind":0,"v":{"creationDate":)") + kFeb1 + "}}\n" +
                                 R"({"kind":2,"k":["requests"],"v":[{"timestamp":)" + kFeb1Later + "}]}\n";
  auto t = make_sink();
  read_vscode_chat_session("/w/chatSessions/stem.jsonl", without_id, t);
  ASSERT_TRUE(t.sessions.contains("stem"));
  EXPECT_EQ(t.sessions.at("stem").started_at, "2026-02-01T10:00:00.000Z");
  EXPECT_EQ(t.sessions.at("stem").cwd, std::nullopt);  // no workspace.json
}

// Only file: URIs decode. Valid %XX escapes become bytes, so %2F gives a slash and %41 gives A,
// while malformed ones like %zz and a trailing %4 stay as written.
TEST(CopilotChat, DecodesFileUrisToLinuxPaths) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"file:///home/me/proj", "/home/me/proj"},
      {"file:///home/me/a%2Fb%41%zz%4", "/home/me/a/bA%zz%4"},
      {"file:///c%3A/Users/me/proj", "/c:/Users/me/proj"},
      {"file://", ""},
      {"vscode-remote://ssh/home/me", std::nullopt},
      {"/home/me/proj", std::nullopt},
      {"file:///home/%ff", std::nullopt},
  };
  for (const auto& [uri, expected] : cases) EXPECT_EQ(decode_file_uri(uri), expected) << uri;
}

// The session id is the name of the folder holding events.jsonl, and the key joins it with the
// event id.
TEST(CopilotCli, UsageRecordTakesCachedTokensOutOfTheInput) {
  auto s = make_sink();
  const fs::path file = "/h/.copilot/session-state/sess-1/events.jsonl";
  parse_copilot_cli_line(
      R"({"type":"session.usage_record","id":"evt-1","timestamp":"2026-02-01T10:00:00.500Z","data":{"usage":{)"
      R"("model":"gpt-x","inputTokens":1000,"cacheReadTokens":800,"cacheWriteTokens":300,"outputTokens":40,)"
      R"("reasoningTokens":90}}})",
      file, s);
  ASSERT_EQ(s.usage.size(), 1u);
  const UsageRecord& r = s.usage[0];
  EXPECT_EQ(r.key, "sess-1:evt-1");
  EXPECT_EQ(r.session_id, "sess-1");
  EXPECT_EQ(r.route, "other");
  // The input here is 1000 minus 800 cache reads minus 300 cache writes, which is -100, clamped to
  // 0.
  EXPECT_EQ(r.tokens.input, 0);
  EXPECT_EQ(r.tokens.cache_read, 800);
  // cacheWriteTokens lands in cw5.
  EXPECT_EQ(r.tokens.cw5, 300);
  EXPECT_EQ(r.tokens.output, 40);
  EXPECT_EQ(r.tokens.reasoning, 40);  // capped at the output
  // The CLI reader sets the session's entrypoint to cli.
  EXPECT_EQ(s.sessions.at("sess-1").entrypoint, "cli");
}

// With a sourceSessionId and a nonzero sequence, the key is sourceSessionId:sequence. The same
// record read from two session folders therefore shares one key, while each copy keeps its own
// folder as session_id.
TEST(CopilotCli, RecordKeysPreferTheAccountingSequence) {
  const char* accounted =
      R"({"type":"session.usage_record","id":"e","timestamp":"2026-02-01T10:00:00Z","data":{"usage":{)"
      R"("model":"m","inputTokens":5,"accounting":{"sourceSessionId":"root","sequence":7}}}})";
  auto a = make_sink();
  parse_copilot_cli_line(accounted, "/s/one/events.jsonl", a);
  parse_copilot_cli_line(accounted, "/s/two/events.jsonl", a);
  ASSERT_EQ(a.usage.size(), 2u);
  EXPECT_EQ(a.usage[0].key, "root:7");
  EXPECT_EQ(a.usage[1].key, "root:7");
  EXPECT_EQ(a.usage[1].session_id, "two");

  // A sequence of 0 with no event id falls back to the session folder plus the timestamp,
  // normalised to UTC with milliseconds: 10:00 at +01:00 becomes 09:00:00.000Z.
  auto b = make_sink();
  parse_copilot_cli_line(
      R"({"type":"session.usage_record","timestamp":"2026-02-01T10:00:00+01:00","data":{"usage":{)"
      R"("model":"m","inputTokens":5,"accounting":{"sourceSessionId":"root","sequence":0}}}})",
      "/s/one/events.jsonl", b);
  ASSERT_EQ(b.usage.size(), 1u);
  EXPECT_EQ(b.usage[0].key, "one:2026-02-01T09:00:00.000Z");
}

// session.start takes the cwd from data.context first and from data.cwd second, and a later start
// replaces the earlier folder.
TEST(CopilotCli, EventsMarkActivityAndStartGivesTheWorkingFolder) {
  auto s = make_sink();
  const fs::path file = "/s/sess/events.jsonl";
  parse_copilot_cli_line(
      R"({"type":"session.start","timestamp":"2026-02-01T10:00:00Z","data":{"context":{"cwd":"/work/a"},"cwd":"/b"}})",
      file, s);
  EXPECT_EQ(s.sessions.at("sess").cwd, "/work/a");
  parse_copilot_cli_line(
      R"({"type":"session.start","timestamp":"2026-02-01T10:01:00Z","data":{"cwd":"/work/b"}})", file, s);
  EXPECT_EQ(s.sessions.at("sess").cwd, "/work/b");
  // No model: no record, but the event still counts as activity.
  parse_copilot_cli_line(
      R"({"type":"session.usage_record","timestamp":"2026-02-01T10:05:00Z","data":{"usage":{"inputTokens":9}}})",
      file, s);
  EXPECT_TRUE(s.usage.empty());
  EXPECT_EQ(s.sessions.at("sess").last_activity_at, "2026-02-01T10:05:00.000Z");

  // An unparseable timestamp and one from December 2025 both leave the session map untouched.
  auto t = make_sink();
  parse_copilot_cli_line(R"({"type":"session.start","timestamp":"yesterday","data":{"cwd":"/x"}})", file, t);
  parse_copilot_cli_line(R"({"type":"session.start","timestamp":"2025-12-01T00:00:00Z","data":{"cwd":"/x"}})",
                         file, t);
  EXPECT_TRUE(t.sessions.empty());
}

}  // namespace
}  // namespace vigil
