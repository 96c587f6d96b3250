/*
 * Tests the Claude Code transcript reader in two layers. claude::RecordReader reads one JSONL line
 * strictly into a Line, keeping message content as raw JSON text that read_blocks,
 * read_tool_input, result_text and decode_string decode later on demand. parse_claude_line then
 * turns each accepted line into usage records, session info, captured content items, hashed
 * written lines and PR links in a RecordSink. It carries tool calls awaiting their results in a
 * ClaudeState, which serialize_state and read_claude_state turn into text and back between scans.
 * The Transcript helper feeds lines in order with one shared state, as a growing file is read.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/sha256.hpp"
#include "collector/reader.hpp"
#include "collector/readers/claude_code.hpp"
#include "collector/readers/claude_code_records.hpp"
#include "collector/records.hpp"
#include "support/record_sink.hpp"
#include "support/temp_dir.hpp"

namespace vigil {
namespace {

using claude::RecordReader;

TEST(ClaudeRecords, ReadsEveryFieldOfAnAssistantLine) {
  RecordReader reader;
  // One line that sets every field that is read; the blanks after the object are allowed, and the
  // negative input count is kept as written at this layer.
  const std::string_view raw =
      R"({"parentUuid":null,"type":"assistant","timestamp":"2026-03-01T10:00:00.000Z","uuid":"u1",)"
      R"("requestId":"req_1","cwd":"/home/a/p","gitBranch":"main","version":"2.0.1","entrypoint":"cli",)"
      R"("isMeta":false,"message":{"id":"msg_1","model":"claude-sonnet-4","type":"message",)"
      R"("content":  [{"type":"text","text":"hi \u00e9"}] ,"usage":{"input_tokens":-5,"output_tokens":7,)"
      R"("cache_read_input_tokens":3,"cache_creation_input_tokens":2,"cache_creation":)"
      R"({"ephemeral_5m_input_tokens":1,"ephemeral_1h_input_tokens":1},"service_tier":"standard",)"
      R"("speed":null}}}  )";
  const claude::Line* line = reader.read_line(raw);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->type, "assistant");
  EXPECT_EQ(line->timestamp, "2026-03-01T10:00:00.000Z");
  EXPECT_EQ(line->uuid, "u1");
  EXPECT_EQ(line->request_id, "req_1");
  EXPECT_EQ(line->cwd, "/home/a/p");
  EXPECT_EQ(line->git_branch, "main");
  EXPECT_EQ(line->version, "2.0.1");
  EXPECT_EQ(line->entrypoint, "cli");
  EXPECT_FALSE(line->is_meta);
  // There is no prUrl key, so the optional stays empty rather than holding an empty text.
  EXPECT_FALSE(line->pr_url.has_value());
  ASSERT_TRUE(line->message.has_value());
  const claude::Message& msg = *line->message;
  EXPECT_EQ(msg.id, "msg_1");
  EXPECT_EQ(msg.model, "claude-sonnet-4");
  // Raw text is kept byte-exact, escapes included, surrounding blanks dropped.
  EXPECT_EQ(msg.content, R"([{"type":"text","text":"hi \u00e9"}])");
  ASSERT_TRUE(msg.usage.has_value());
  EXPECT_EQ(msg.usage->input_tokens, -5);
  EXPECT_EQ(msg.usage->output_tokens, 7);
  EXPECT_EQ(msg.usage->cache_read_input_tokens, 3);
  EXPECT_EQ(msg.usage->cache_creation_input_tokens, 2);
  ASSERT_TRUE(msg.usage->cache_creation.has_value());
  EXPECT_EQ(msg.usage->cache_creation->ephemeral_1h_input_tokens, 1);
  EXPECT_EQ(msg.usage->service_tier, "standard");
  EXPECT_FALSE(msg.usage->speed.has_value());

  const auto blocks = reader.read_blocks(*msg.content);
  ASSERT_TRUE(blocks.has_value());
  ASSERT_EQ(blocks->size(), 1u);
  EXPECT_EQ((*blocks)[0].type, "text");
  EXPECT_EQ((*blocks)[0].text, "hi \xc3\xa9");
}

TEST(ClaudeRecords, AppliesTheStrictReadingRules) {
  struct Case {
    const char* name;
    std::string raw;
    bool accepted;
  };
  const Case cases[] = {
      {"no type reads as empty", R"({"uuid":"a"})", true},
      {"type null", R"({"type":null})", false},
      {"type number", R"({"type":1})", false},
      {"isMeta as string", R"({"type":"user","isMeta":"true"})", false},
      {"isMeta null", R"({"type":"user","isMeta":null})", false},
      {"count with fraction", R"({"type":"assistant","message":{"usage":{"input_tokens":12.0}}})", false},
      {"count with exponent", R"({"type":"assistant","message":{"usage":{"input_tokens":1e3}}})", false},
      {"count above i64", R"({"message":{"usage":{"output_tokens":9223372036854775808}}})", false},
      {"count at i64 min", R"({"message":{"usage":{"output_tokens":-9223372036854775808}}})", true},
      {"count below i64", R"({"message":{"usage":{"output_tokens":-9223372036854775809}}})", false},
      {"count null", R"({"message":{"usage":{"input_tokens":null}}})", false},
      {"bad cache_creation rejects the line",
       R"({"message":{"usage":{"cache_creation":{"ephemeral_1h_input_tokens":"1"}}}})", false},
      {"message null is absent", R"({"type":"user","message":null})", true},
      {"message as array", R"({"type":"user","message":[]})", false},
      {"usage null is absent", R"({"message":{"usage":null}})", true},
      {"different case is an unknown key", R"({"type":"user","Type":5})", true},
      {"known key twice", R"({"uuid":"a","uuid":"b"})", false},
      {"nested known key twice", R"({"message":{"id":"a","id":"a"}})", false},
      {"unknown key twice", R"({"x":1,"x":2})", true},
      {"escaped known key twice", R"({"uuid":"a","uu\u0069d":"b"})", false},
      {"second value on the line", R"({"type":"user"} {"type":"user"})", false},
      {"trailing garbage", R"({"type":"user"} x)", false},
      {"surrounding whitespace", " \t{\"type\":\"user\"}\r ", true},
      {"not an object", R"(["type"])", false},
      {"malformed unknown value", R"({"type":"user","x":[1,,2]})", false},
      {"bad atom in unknown value", R"({"type":"user","x":[tru]})", false},
      {"bad escape in unknown value", R"({"type":"user","x":"\q"})", false},
      {"huge integer in unknown value", R"({"type":"user","x":123456789012345678901234567890})", true},
      {"malformed content", R"({"type":"user","message":{"content":{"a" 1}}})", false},
      // Texts that are read must be UTF-8; skipped values and raw texts need only be well-formed
      // JSON, as Claude Code cuts tool output in the middle of a character.
      {"invalid utf-8 in a skipped value", "{\"type\":\"user\",\"x\":\"\xff\"}", true},
      {"invalid utf-8 in a skipped key", "{\"type\":\"user\",\"\xc3\":{\"\xe2\x82\":[\"a\xff\"]}}", true},
      {"invalid utf-8 in a text that is read",
       "{\"type\":\"user\",\"uuid\":\"a\xff"
       "b\"}",
       false},
      {"invalid utf-8 in a known key's place", "{\"type\":\"user\",\"uu\xffid\":1}", true},
      {"invalid utf-8 outside a string", "{\"type\":\"user\",\"x\":1\xff}", false},
      {"invalid utf-8 in raw content", "{\"message\":{\"content\":[{\"text\":\"\xf0\x9f\"}]}}", true},
      {"lone surrogate escape in a text that is read", R"({"type":"user","uuid":"\ud800"})", false},
      {"lone surrogate escape in a skipped value",
       R"({"type":"user","toolUseResult":{"stdout":"cut \ud83d","stderr":""}})", true},
      {"lone surrogate escape in a skipped key", R"({"type":"user","x\udc00y":[{"\ud83d":0}]})", true},
      {"bad escape in a skipped key", R"({"type":"user","x\qy":0})", false},
      // Strings inside content are checked in place rather than decoded: the same escapes hold.
      {"every escape in content", R"({"message":{"content":["\"\\\/\b\f\n\r\t\u00e9\u0000"]}})", true},
      {"surrogate pair in content", R"({"message":{"content":"\uD83D\uDE00"}})", true},
      {"lone high surrogate in content", R"({"message":{"content":"\uD83D x"}})", true},
      {"high surrogate then no low one", R"({"message":{"content":"\uD83D\u0041"}})", true},
      {"lone low surrogate in content", R"({"message":{"content":"\uDE00"}})", true},
      {"escaped quote ends no string", R"({"message":{"content":"a\"b\\"},"x":"\\\""})", true},
      {"short unicode escape in content", R"({"message":{"content":"\u12"}})", false},
      {"bad hex in content", R"({"message":{"content":["\u12G4"]}})", false},
      {"bad escape in content", R"({"message":{"content":"a\x"}})", false},
      {"empty line", "", false},
  };
  // One reader serves every case, so a line it rejected earlier must not change how the next one
  // is judged.
  RecordReader reader;
  for (const Case& c : cases) {
    EXPECT_EQ(reader.read_line(c.raw) != nullptr, c.accepted) << c.name;
  }
}

// Skipped texts are checked for their escapes in place, many bytes at a time: an escape at any
// position of a long text, across the checker's blocks, is judged alike.
TEST(ClaudeRecords, ChecksTheEscapesOfLongSkippedTextsAtEveryPosition) {
  struct Escape {
    std::string_view text;
    bool accepted;
  };
  // Each escape is placed at every offset from 0 to 69 inside 70 filler bytes, so it lands at each
  // place relative to the checker's block boundaries. The valid escapes, a lone surrogate among
  // them, pass in a skipped member, while \q and a non-hex digit fail.
  const Escape escapes[] = {{R"(\n)", true},     {R"(\\)", true},  {R"(\")", true},     {R"(\u00e9)", true},
                            {R"(\ud83d)", true}, {R"(\q)", false}, {R"(\u12G4)", false}};
  RecordReader reader;
  for (const Escape& e : escapes) {
    for (std::size_t at = 0; at < 70; ++at) {
      const std::string text = std::string(at, 'x') + std::string(e.text) + std::string(70 - at, 'y');
      const std::string line = R"({"type":"user","toolUseResult":{"stdout":")" + text + R"("}})";
      EXPECT_EQ(reader.read_line(line) != nullptr, e.accepted) << e.text << " at " << at;
      // An escape cut off by the end of its text is no escape.
      const std::string cut = R"({"type":"user","x":")" + std::string(at, 'x') + R"(\u12"})";
      EXPECT_EQ(reader.read_line(cut), nullptr) << at;
    }
  }
}

TEST(ClaudeRecords, NullContentIsAbsentAndScalarsStayRaw) {
  RecordReader reader;
  // Null content reads as no content at all, which differs from an empty raw text.
  const claude::Line* line = reader.read_line(R"({"type":"user","message":{"content":null}})");
  ASSERT_NE(line, nullptr);
  EXPECT_FALSE(line->message->content.has_value());
  // A string content is kept raw, with its quotes and escapes, and decode_string gives its decoded
  // value.
  line = reader.read_line(R"({"type":"user","message":{"content":"a\"b\n" }})");
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->message->content, R"("a\"b\n")");
  EXPECT_EQ(reader.decode_string(*line->message->content), "a\"b\n");
}

TEST(ClaudeRecords, ReadsContentBlocksAndRejectsTheWholeArrayOnOneBadElement) {
  RecordReader reader;
  // Three blocks of different types in one array: tool_use input and tool_result content stay as
  // raw JSON with their spacing kept, while type, id, name and is_error are decoded.
  const claude::Line* line = reader.read_line(
      R"({"type":"assistant","message":{"content":[)"
      R"({"type":"tool_use","id":"t1","name":"Edit","input":{"file_path":"/a", "new_string":"x"}},)"
      R"({"type":"tool_result","tool_use_id":"t0","content":[{"type":"text","text":"ok"}],"is_error":true},)"
      R"({"type":"thinking","thinking":"..."}]}})");
  ASSERT_NE(line, nullptr);
  auto blocks = reader.read_blocks(*line->message->content);
  ASSERT_TRUE(blocks.has_value());
  ASSERT_EQ(blocks->size(), 3u);
  EXPECT_EQ((*blocks)[0].name, "Edit");
  EXPECT_EQ((*blocks)[0].input, R"({"file_path":"/a", "new_string":"x"})");
  EXPECT_EQ((*blocks)[1].tool_use_id, "t0");
  EXPECT_TRUE((*blocks)[1].is_error);
  EXPECT_EQ((*blocks)[1].content, R"([{"type":"text","text":"ok"}])");
  EXPECT_EQ((*blocks)[2].type, "thinking");

  struct Case {
    const char* name;
    const char* raw;
    bool accepted;
  };
  // Arrays given straight to read_blocks. A bad value in any one element, or a known key given
  // twice, fails the whole array. A missing type reads empty, a null input reads absent, and a
  // lone surrogate is refused only in a text that is read.
  const Case cases[] = {
      {"is_error null in second element",
       R"([{"type":"text","text":"a"},{"type":"tool_result","is_error":null}])", false},
      {"element not an object", R"([{"type":"text"},"text"])", false},
      {"type null", R"([{"type":null}])", false},
      {"type missing reads empty", R"([{"text":"a"}])", true},
      {"input null is absent", R"([{"type":"tool_use","input":null}])", true},
      {"text as number", R"([{"type":"text","text":1}])", false},
      {"known key twice", R"([{"type":"text","type":"text"}])", false},
      {"not an array", R"({"type":"text"})", false},
      {"empty array", "[]", true},
      {"lone surrogate in a text that is read", R"([{"type":"text","text":"\ud83d"}])", false},
      {"lone surrogate in raw result content", R"([{"type":"tool_result","content":"\ud83d"}])", true},
      {"lone surrogate in a skipped member", R"([{"type":"thinking","thinking":"\ud83d"}])", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reader.read_blocks(c.raw).has_value(), c.accepted) << c.name;
  }

  // Within a line, a stray byte rejects the content array only where a text is read from it.
  line = reader.read_line(
      "{\"type\":\"user\",\"message\":{\"content\":[{\"type\":\"tool_result\",\"content\":\"\xff\"},"
      "{\"type\":\"thinking\",\"thinking\":\"\xfe\"}]}}");
  ASSERT_NE(line, nullptr);
  blocks = reader.read_blocks(*line->message->content);
  ASSERT_TRUE(blocks.has_value());
  EXPECT_EQ(reader.result_text((*blocks)[0].content), "");
  // A stray byte in a block's text keeps the line but fails read_blocks on its content.
  line = reader.read_line(
      "{\"type\":\"user\",\"message\":{\"content\":[{\"type\":\"text\",\"text\":\"\xff\"}]}}");
  ASSERT_NE(line, nullptr);
  EXPECT_FALSE(reader.read_blocks(*line->message->content).has_value());
}

// One block as text, to compare blocks read along with their line and blocks read on their own.
std::string describe(const claude::Block& b) {
  // Angle brackets mark a present value, so an empty text differs from an absent one, which shows
  // as a dash.
  const auto opt = [](const std::optional<std::string_view>& v) {
    return v ? "<" + std::string(*v) + ">" : "-";
  };
  return std::string(b.type) + "|" + opt(b.text) + "|" + opt(b.id) + "|" + opt(b.name) + "|" + opt(b.input) +
         "|" + opt(b.tool_use_id) + "|" + opt(b.content) + "|" + (b.is_error ? "error" : "ok");
}

std::optional<std::vector<std::string>> describe(
    const std::optional<std::span<const claude::Block>>& blocks) {
  // A rejected array stays nullopt, so a rejection on both sides also compares equal.
  if (!blocks) return std::nullopt;
  std::vector<std::string> out;
  for (const claude::Block& b : *blocks) out.push_back(describe(b));
  return out;
}

// A line's content array is mostly read into blocks while the line is read; those blocks, and
// whether the line stands, are what reading the line and then its content on their own gives.
TEST(ClaudeRecords, BlocksReadWithTheirLineMatchBlocksReadOnTheirOwn) {
  // Builds one tool_use block whose input is depth nested empty arrays, to probe how deep the line
  // may nest.
  const auto nested = [](int depth) {
    return R"([{"type":"tool_use","id":"t","name":"Bash","input":)" + std::string(depth, '[') +
           std::string(depth, ']') + "}]";
  };
  struct Case {
    const char* name;
    std::string content;
    bool line_accepted;
  };
  // Content arrays embedded in one fixed line. Several hold blocks that read_blocks refuses, such
  // as a null type or a non-object element, yet the line stands. Only a bad escape or malformed
  // JSON inside the array, or input nested 511 levels deep, rejects the line.
  const Case cases[] = {
      {"text, call and result",
       R"([{"type":"text","text":"a\nb"},{"type":"tool_use","id":"t1","name":"Edit","input":{"new_string":"x"}},)"
       R"({"type":"tool_result","tool_use_id":"t1","content":[{"type":"text","text":"ok"}],"is_error":false}])",
       true},
      {"empty array", "[]", true},
      {"unknown members and blocks",
       R"([{"type":"thinking","thinking":"\ud83d","x":[1,{"y":null}]},{"z":2}])", true},
      {"block type null", R"([{"type":"text","text":"a"},{"type":null}])", true},
      {"is_error as text", R"([{"type":"tool_result","is_error":"yes"}])", true},
      {"lone surrogate in a text that is read", R"([{"type":"text","text":"\udc00"}])", true},
      {"element not an object", R"([{"type":"text"},7])", true},
      {"known key twice", R"([{"type":"text","text":"a","text":"b"}])", true},
      {"bad escape in a skipped member", R"([{"type":"text","x":"\q"}])", false},
      {"malformed element", R"([{"type":"text",}])", false},
      {"input as deep as the line allows", nested(510), true},
      {"input one level deeper", nested(511), false},
  };
  // with_line reads the line first and then its content, while alone only ever reads the content,
  // so any blocks read along with the line must match a fresh read.
  RecordReader with_line;
  RecordReader alone;
  for (const Case& c : cases) {
    const std::string raw =
        R"({"type":"assistant","uuid":"u","message":{"id":"m","content":)" + c.content + "}}";
    const claude::Line* line = with_line.read_line(raw);
    ASSERT_EQ(line != nullptr, c.line_accepted) << c.name;
    if (line == nullptr) continue;
    EXPECT_EQ(line->uuid, "u") << c.name;
    // The raw content must come back byte for byte as it was embedded.
    ASSERT_EQ(line->message->content, c.content) << c.name;
    const auto expected = describe(alone.read_blocks(c.content));
    EXPECT_EQ(describe(with_line.read_blocks(*line->message->content)), expected) << c.name;
    // Asked again, the same blocks.
    EXPECT_EQ(describe(with_line.read_blocks(*line->message->content)), expected) << c.name;
  }
}

TEST(ClaudeRecords, DecodesToolInputsAndResultTexts) {
  RecordReader reader;
  // edits_text joins the new_string of each edit object with a newline, skipping the number 7 and
  // the object with only old_string; the edit that gives new_string twice adds its last value, c.
  // A numeric command reads as absent rather than failing the input.
  auto input = reader.read_tool_input(
      R"({"edits":[{"new_string":"a"},7,{"old_string":"z"},{"new_string":"b","new_string":"c"}],"command":1})");
  ASSERT_TRUE(input.has_value());
  EXPECT_EQ(input->edits_text, "a\nc");
  EXPECT_FALSE(input->command.has_value());
  input = reader.read_tool_input(R"({"command":"gh pr create","content":"body"})");
  ASSERT_TRUE(input.has_value());
  EXPECT_EQ(input->command, "gh pr create");
  EXPECT_EQ(input->content, "body");
  EXPECT_FALSE(input->edits_text.has_value());
  // Input that is not an object gives no result.
  EXPECT_FALSE(reader.read_tool_input(R"("text")").has_value());

  // result_text gives empty text for no content, for an object and for text that is not JSON. A
  // string is decoded, and an array joins with newlines the string text members of its object
  // elements, skipping the numeric text and the bare string.
  EXPECT_EQ(reader.result_text(std::nullopt), "");
  EXPECT_EQ(reader.result_text(R"("line\tone")"), "line\tone");
  EXPECT_EQ(reader.result_text(R"([{"type":"text","text":"a"},{"text":2},"x",{"text":"b"}])"), "a\nb");
  EXPECT_EQ(reader.result_text(R"({"text":"a"})"), "");
  EXPECT_EQ(reader.result_text("not json"), "");
}

// ---- line parser ----------------------------------------------------------------------------

using test::make_sink;

// Feeds lines one by one as the line reader does, the state living on between them.
struct Transcript {
  // capture is handed to make_sink; the session id is what parse_claude_line files records under,
  // whatever sessionId the lines carry.
  explicit Transcript(bool capture, std::string sid = "s1")
      : sink(make_sink(capture)), session(std::move(sid)) {}
  // Every call shares the same state, so a result line sees the calls fed before it.
  void feed(std::string_view line) { parse_claude_line(line, session, state, sink); }
  RecordSink sink;
  ClaudeState state;
  std::string session;
};

// Content item ids are the SHA-256 hex of keys such as a uuid, uuid#index, a tool call id or
// id#result, so the lookup hashes its key the same way; it returns null when no item matches.
const ContentItem* find_item(const RecordSink& sink, std::string_view key) {
  const std::string id = sha256_hex(key);
  for (const ContentItem& item : sink.content) {
    if (item.item_id == id) return &item;
  }
  return nullptr;
}

// Expected hashes of written lines; line_hash's result is dereferenced, so each line given must
// yield a hash.
std::vector<std::string> hashes_of(std::initializer_list<std::string_view> lines) {
  std::vector<std::string> out;
  for (auto l : lines) out.push_back(*line_hash(l));
  return out;
}

// The hashes the sink collected, in the order they were added.
std::vector<std::string> hashes(const RecordSink& sink) {
  std::vector<std::string> out;
  for (const AiLine& l : sink.ai_lines) out.push_back(l.h);
  return out;
}

// Two lines of one API response: Claude Code writes each content block as its own line and repeats
// the message's usage on each.
constexpr std::string_view kAssistantText =
    R"({"parentUuid":"p0","isSidechain":false,"userType":"external","cwd":"/home/dev/app","sessionId":"s1",)"
    R"("version":"2.0.14","gitBranch":"feature/x","entrypoint":"claude-vscode","type":"assistant",)"
    R"("uuid":"a1","timestamp":"2026-03-01T10:00:05.123+01:00","requestId":"req_9",)"
    R"("message":{"id":"msg_01","type":"message","role":"assistant","model":"claude-sonnet-4-5-20250929",)"
    R"("content":[{"type":"text","text":"Let me look."}],"stop_reason":null,)"
    R"("usage":{"input_tokens":12,"cache_creation_input_tokens":300,"cache_read_input_tokens":4000,)"
    R"("cache_creation":{"ephemeral_5m_input_tokens":100,"ephemeral_1h_input_tokens":200},)"
    R"("output_tokens":-3,"service_tier":"standard"}}})";
// A second block of the same response: the same message and request ids, and a Z time one second
// after the first line's +01:00 time once both are in UTC. It has branch HEAD and usage without
// the cache_creation split.
constexpr std::string_view kAssistantToolUse =
    R"({"cwd":"/home/dev/app","version":"2.0.14","gitBranch":"HEAD","type":"assistant","uuid":"a2",)"
    R"("timestamp":"2026-03-01T09:00:06.000Z","requestId":"req_9","message":{"id":"msg_01",)"
    R"("model":"claude-sonnet-4-5-20250929","content":[{"type":"tool_use","id":"toolu_1","name":"Read",)"
    R"("input":{"file_path":"/home/dev/app/a.py"}}],"usage":{"input_tokens":12,"cache_creation_input_tokens":300,)"
    R"("cache_read_input_tokens":4000,"output_tokens":80,"service_tier":"standard"}}})";

TEST(ClaudeParser, AssistantLinesGiveUsageFactsAndText) {
  Transcript t(true);
  t.feed(kAssistantText);
  t.feed(kAssistantToolUse);

  // Both lines give a record under msg_01:req_9. The first line's offset time is moved to UTC, and
  // its hour is that time cut to the whole hour.
  ASSERT_EQ(t.sink.usage.size(), 2u);
  const UsageRecord& first = t.sink.usage[0];
  EXPECT_EQ(first.key, "msg_01:req_9");
  EXPECT_EQ(first.session_id, "s1");
  EXPECT_EQ(first.ts, "2026-03-01T09:00:05.123Z");
  EXPECT_EQ(first.hour, "2026-03-01T09:00:00Z");
  EXPECT_EQ(first.model, "claude-sonnet-4-5-20250929");
  EXPECT_EQ(first.tier, "standard");
  EXPECT_EQ(first.route, "anthropic");
  EXPECT_EQ(first.tokens.input, 12);
  EXPECT_EQ(first.tokens.output, 0);  // negative as read
  EXPECT_EQ(first.tokens.cache_read, 4000);
  EXPECT_EQ(first.tokens.cw5, 100);  // the split wins over cache_creation_input_tokens
  EXPECT_EQ(first.tokens.cw1h, 200);
  EXPECT_EQ(first.tokens.reasoning, 0);
  EXPECT_EQ(first.ordinal, 0);
  EXPECT_EQ(first.fp, "");
  // Same key again: the store keeps the later row.
  EXPECT_EQ(t.sink.usage[1].key, "msg_01:req_9");
  EXPECT_EQ(t.sink.usage[1].tokens.output, 80);
  // Without the split, all 300 cache-creation tokens count as five-minute writes.
  EXPECT_EQ(t.sink.usage[1].tokens.cw5, 300);
  EXPECT_EQ(t.sink.usage[1].tokens.cw1h, 0);

  // The first line's time starts the session, the second's is its last activity, and the
  // entrypoint text claude-vscode is mapped to vscode.
  const SessionInfo& info = t.sink.sessions.at("s1");
  EXPECT_EQ(info.started_at, "2026-03-01T09:00:05.123Z");
  EXPECT_EQ(info.last_activity_at, "2026-03-01T09:00:06.000Z");
  EXPECT_EQ(info.tool_version, "2.0.14");
  EXPECT_EQ(info.cwd, "/home/dev/app");
  EXPECT_EQ(info.branch, "feature/x");  // "HEAD" leaves it
  EXPECT_EQ(info.entrypoint, "vscode");

  // A text block is keyed by its line's uuid and block index, a tool call by its call id, and the
  // call's input is kept raw as its text.
  const ContentItem* text = find_item(t.sink, "a1#0");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->kind, "assistant_text");
  EXPECT_EQ(text->text, "Let me look.");
  EXPECT_EQ(text->ts, "2026-03-01T09:00:05.123Z");
  const ContentItem* call = find_item(t.sink, "toolu_1");
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->kind, "tool_call");
  EXPECT_EQ(call->tool_name, "Read");
  EXPECT_EQ(call->text, R"({"file_path":"/home/dev/app/a.py"})");
  // The Read call now waits in pending for its result.
  EXPECT_EQ(t.state.pending.at("toolu_1"), (PendingCall{"Read", false}));
}

TEST(ClaudeParser, UsageRecordRules) {
  struct Case {
    const char* name;
    std::string message;             // the "message" object
    std::optional<std::string> key;  // none: no record
  };
  // Each case is an assistant line with a valid time around one message object. A missing
  // requestId leaves the part after the colon empty, as in m:. A synthetic or empty model, missing
  // usage or a missing id gives no record, yet every case still records the session.
  const Case cases[] = {
      {"no request id", R"({"id":"m","model":"x","usage":{}})", "m:"},
      {"synthetic model", R"({"id":"m","model":"<synthetic>","usage":{"output_tokens":5}})", std::nullopt},
      {"empty model", R"({"id":"m","model":"","usage":{"output_tokens":5}})", std::nullopt},
      {"no usage", R"({"id":"m","model":"x"})", std::nullopt},
      {"no id", R"({"model":"x","usage":{"output_tokens":5}})", std::nullopt},
  };
  for (const Case& c : cases) {
    Transcript t(false);
    t.feed(R"({"type":"assistant","timestamp":"2026-03-01T10:00:00Z","message":)" + c.message + "}");
    if (c.key) {
      ASSERT_EQ(t.sink.usage.size(), 1u) << c.name;
      EXPECT_EQ(t.sink.usage[0].key, *c.key) << c.name;
      EXPECT_EQ(t.sink.usage[0].tier, "unknown") << c.name;  // no service_tier
    } else {
      EXPECT_TRUE(t.sink.usage.empty()) << c.name;
    }
    EXPECT_EQ(t.sink.sessions.size(), 1u) << c.name;
  }
}

// The route a model points to is remembered between lines; each record still gets its own.
TEST(ClaudeParser, EachRecordIsRoutedByItsOwnModelAndId) {
  // Model and id pairs with the route each record should get. A vrtx or bdrk id, a model with @,
  // or a bedrock- or azure-like model pick routes other than anthropic, and a plain model after
  // them returns to anthropic.
  const std::tuple<const char*, const char*, const char*> lines[] = {
      {"claude-sonnet-4", "msg_1", "anthropic"},    {"claude-sonnet-4", "msg_vrtx_2", "vertex"},
      {"claude-sonnet-4@2025", "msg_3", "vertex"},  {"claude-sonnet-4", "msg_4", "anthropic"},
      {"us.anthropic.claude", "msg_5", "bedrock"},  {"us.anthropic.claude", "msg_vrtx_6", "vertex"},
      {"claude-on-azure", "msg_bdrk_7", "bedrock"}, {"claude-on-azure", "msg_8", "foundry"},
  };
  Transcript t(false);
  for (auto [model, id, route] : lines) {
    t.feed(std::string(R"({"type":"assistant","timestamp":"2026-03-01T10:00:00Z","message":{"id":")") + id +
           R"(","model":")" + model + R"(","usage":{"output_tokens":5}}})");
  }
  ASSERT_EQ(t.sink.usage.size(), std::size(lines));
  for (std::size_t i = 0; i < std::size(lines); ++i) {
    EXPECT_EQ(t.sink.usage[i].route, std::get<2>(lines[i]))
        << std::get<0>(lines[i]) << " " << std::get<1>(lines[i]);
  }
}

TEST(ClaudeParser, LinesThatAddNothing) {
  // Each line alone must add no session and no content: a missing, unparseable or too old
  // timestamp, a summary line, a line without type, a line whose isMeta is a string, and text that
  // is not JSON.
  const char* lines[] = {
      R"({"type":"user","message":{"content":"no time"}})",
      R"({"type":"user","timestamp":"yesterday","message":{"content":"bad time"}})",
      R"({"type":"user","timestamp":"2025-12-31T23:59:59.999Z","message":{"content":"too old"}})",
      R"({"type":"summary","timestamp":"2026-03-01T10:00:00Z","summary":"x"})",
      R"({"timestamp":"2026-03-01T10:00:00Z","message":{"content":"no type"}})",
      R"({"type":"user","timestamp":"2026-03-01T10:00:00Z","isMeta":"false","message":{"content":"bad"}})",
      "not json at all",
  };
  for (const char* line : lines) {
    Transcript t(true);
    t.feed(line);
    EXPECT_TRUE(t.sink.sessions.empty()) << line;
    EXPECT_TRUE(t.sink.content.empty()) << line;
  }
}

TEST(ClaudeParser, PromptsSkipMetaLinesAndSystemLinesGiveNoText) {
  Transcript t(true);
  // u1 is a string prompt, u2 a meta line, u3 an array with an image before its text, y1 a system
  // line with a text and a Bash call, and a1 a reply from the synthetic model.
  t.feed(
      R"({"type":"user","uuid":"u1","timestamp":"2026-03-01T10:00:00Z","message":{"role":"user","content":"fix \"it\""}})");
  t.feed(
      R"({"type":"user","uuid":"u2","isMeta":true,"timestamp":"2026-03-01T10:00:01Z","message":{"content":"<command>"}})");
  t.feed(
      R"({"type":"user","uuid":"u3","timestamp":"2026-03-01T10:00:02Z","message":{"content":[{"type":"image"},{"type":"text","text":"and this"}]}})");
  t.feed(
      R"({"type":"system","uuid":"y1","timestamp":"2026-03-01T10:00:03Z","message":{"content":[{"type":"text","text":"sys"},)"
      R"({"type":"tool_use","id":"t9","name":"Bash","input":{"command":"ls"}}]}})");
  t.feed(
      R"({"type":"assistant","uuid":"a1","timestamp":"2026-03-01T10:00:04Z","message":{"id":"m","model":"<synthetic>",)"
      R"("usage":{"output_tokens":0},"content":[{"type":"text","text":"No response requested."}]}})");

  ASSERT_NE(find_item(t.sink, "u1"), nullptr);
  EXPECT_EQ(find_item(t.sink, "u1")->text, "fix \"it\"");
  EXPECT_EQ(find_item(t.sink, "u1")->kind, "user_prompt");
  EXPECT_EQ(find_item(t.sink, "u2"), nullptr);
  ASSERT_NE(find_item(t.sink, "u3#1"), nullptr);  // the index counts the image block too
  EXPECT_EQ(find_item(t.sink, "u3#1")->kind, "user_prompt");
  // A system line's text gives no item, but its tool call t9 is still recorded.
  EXPECT_EQ(find_item(t.sink, "y1#0"), nullptr);
  EXPECT_NE(find_item(t.sink, "t9"), nullptr);
  EXPECT_NE(find_item(t.sink, "a1#0"), nullptr);
  // The synthetic model gives no usage record, though its text is captured; that makes four items
  // in all: u1, u3#1, t9 and a1#0.
  EXPECT_TRUE(t.sink.usage.empty());
  EXPECT_EQ(t.sink.content.size(), 4u);
}

TEST(ClaudeParser, ToolResultsFollowTheirCallsAcrossScans) {
  Transcript t(true);
  t.feed(kAssistantToolUse);
  t.feed(R"({"type":"assistant","uuid":"a3","timestamp":"2026-03-01T10:00:00Z","message":{"content":[)"
         R"({"type":"tool_use","id":"toolu_2","name":"Grep","input":{"pattern":"x"}}]}})");

  // The file's state is stored and read back between scans.
  const std::string stored = serialize_state(t.state);
  Transcript later(true);
  // read_claude_state restores the same pending calls from serialize_state's text.
  later.state = read_claude_state(stored);
  EXPECT_EQ(later.state.pending, t.state.pending);
  // Results for both pending calls and one unknown id. A Read result becomes file_content. A Grep
  // result becomes a tool_result even with is_error true, its text parts joined by a newline. The
  // unknown id adds nothing.
  later.feed(
      R"({"type":"user","uuid":"u9","timestamp":"2026-03-01T10:00:07Z","message":{"content":[)"
      R"j({"type":"tool_result","tool_use_id":"toolu_1","content":"     1\tprint(1)"},)j"
      R"({"type":"tool_result","tool_use_id":"toolu_2","content":[{"type":"text","text":"a"},{"type":"text","text":"b"}],"is_error":true},)"
      R"({"type":"tool_result","tool_use_id":"toolu_unknown","content":"x"}]}})");
  const ContentItem* read = find_item(later.sink, "toolu_1#result");
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->kind, "file_content");
  EXPECT_EQ(read->tool_name, "Read");
  EXPECT_EQ(read->text, "     1\tprint(1)");
  const ContentItem* grep = find_item(later.sink, "toolu_2#result");
  ASSERT_NE(grep, nullptr);
  EXPECT_EQ(grep->kind, "tool_result");
  EXPECT_EQ(grep->text, "a\nb");
  EXPECT_EQ(later.sink.content.size(), 2u);
  // Results that found their calls take them out of pending.
  EXPECT_TRUE(later.state.pending.empty());
}

TEST(ClaudeParser, WrittenLinesAreHashedWhateverCaptureSays) {
  Transcript t(false);
  // With capture off, no content items are kept, yet written text is still hashed line by line:
  // Edit's new_string, each MultiEdit edit and Write's content. Leading blanks and a trailing CR
  // LF are dropped, as y = 2 and w show. The lower-case write name and an Edit with no input add
  // nothing.
  t.feed(
      R"({"type":"assistant","uuid":"a","timestamp":"2026-03-01T10:00:00Z","message":{"content":[)"
      R"({"type":"tool_use","id":"e1","name":"Edit","input":{"file_path":"f","old_string":"o","new_string":"x = 1\n  y = 2"}},)"
      R"({"type":"tool_use","id":"e2","name":"MultiEdit","input":{"edits":[{"new_string":"a"},{"new_string":"b"}]}},)"
      R"({"type":"tool_use","id":"e3","name":"Write","input":{"content":"w\r\n"}},)"
      R"({"type":"tool_use","id":"e4","name":"write","input":{"content":"lower case name"}},)"
      R"({"type":"tool_use","id":"e5","name":"Edit"}]}})");
  EXPECT_EQ(hashes(t.sink), hashes_of({"x = 1", "y = 2", "a", "b", "w"}));
  EXPECT_TRUE(t.sink.content.empty());
  // None of these calls waits in pending.
  EXPECT_TRUE(t.state.pending.empty());
}

TEST(ClaudeParser, PullRequestCommandsLinkTheirResults) {
  Transcript t(false);
  // Both gh pr create commands, one written with extra spaces, wait for their results; gh pr list
  // does not.
  t.feed(R"({"type":"assistant","uuid":"a","timestamp":"2026-03-01T10:00:00Z","message":{"content":[)"
         R"({"type":"tool_use","id":"b1","name":"Bash","input":{"command":"gh pr create --title x"}},)"
         R"({"type":"tool_use","id":"b2","name":"Bash","input":{"command":"gh  pr   create"}},)"
         R"({"type":"tool_use","id":"b3","name":"Bash","input":{"command":"gh pr list"}}]}})");
  EXPECT_EQ(t.state.pending.size(), 2u);
  // b1's result address gives a github link with number 42, marked exact; b2's result is an error
  // and gives none.
  t.feed(
      R"({"type":"user","uuid":"u","timestamp":"2026-03-01T10:00:09Z","message":{"content":[)"
      R"({"type":"tool_result","tool_use_id":"b1","content":"https://github.com/o/r/pull/42\n"},)"
      R"({"type":"tool_result","tool_use_id":"b2","content":"https://github.com/o/r/pull/43","is_error":true}]}})");
  ASSERT_EQ(t.sink.pr_links.size(), 1u);
  EXPECT_EQ(t.sink.pr_links[0], (PrLink{"s1", "https://github.com/o/r/pull/42", "github", 42, "exact"}));
  EXPECT_TRUE(t.sink.content.empty());

  // A "pr-link" record counts whatever its age, but only with a recognisable address.
  Transcript old(false);
  // A gitlab merge request address dated long ago still counts and is marked strong. An unknown
  // host or a missing prUrl adds nothing, and pr-link lines open no session.
  old.feed(
      R"({"type":"pr-link","timestamp":"2020-01-01T00:00:00Z","prUrl":"https://gitlab.com/g/p/-/merge_requests/7"})");
  old.feed(R"({"type":"pr-link","timestamp":"2026-03-01T00:00:00Z","prUrl":"https://example.com/nothing"})");
  old.feed(R"({"type":"pr-link","timestamp":"2026-03-01T00:00:00Z"})");
  ASSERT_EQ(old.sink.pr_links.size(), 1u);
  EXPECT_EQ(old.sink.pr_links[0],
            (PrLink{"s1", "https://gitlab.com/g/p/-/merge_requests/7", "gitlab", 7, "strong"}));
  EXPECT_TRUE(old.sink.sessions.empty());
}

TEST(ClaudeParser, ABadContentArrayKeepsTheLinesUsage) {
  Transcript t(true);
  // The tool_use block has is_error null, which fails the content array; the usage record
  // survives, but no text, call or pending entry is kept.
  t.feed(
      R"({"type":"assistant","uuid":"a","timestamp":"2026-03-01T10:00:00Z","message":{"id":"m","model":"claude-opus-4",)"
      R"("usage":{"input_tokens":1},"content":[{"type":"text","text":"a"},{"type":"tool_use","id":"t","name":"Bash",)"
      R"("input":{"command":"gh pr create"},"is_error":null}]}})");
  EXPECT_EQ(t.sink.usage.size(), 1u);
  EXPECT_TRUE(t.sink.content.empty());
  EXPECT_TRUE(t.state.pending.empty());
}

// Claude Code cuts long tool output into "toolUseResult" as it is, which may leave half of a
// surrogate pair behind. The line's own records are intact and must all be read.
TEST(ClaudeParser, ACutCharacterInASkippedMemberLosesNothing) {
  Transcript t(true);
  t.feed(R"({"type":"assistant","uuid":"a","timestamp":"2026-03-01T10:00:00Z","message":{"content":[)"
         R"({"type":"tool_use","id":"b1","name":"Bash","input":{"command":"gh pr create"}}]}})");
  // The user line carries a cut surrogate in toolUseResult; the assistant line after it has a lone
  // low surrogate escape and a stray byte in an unknown container member.
  t.feed(R"({"type":"user","uuid":"u","timestamp":"2026-03-01T10:00:09Z","gitBranch":"feature/cut",)"
         R"("message":{"content":[{"type":"tool_result","tool_use_id":"b1",)"
         R"("content":"https://github.com/o/r/pull/42\n"}]},)"
         R"("toolUseResult":{"stdout":"https://github.com/o/r/pull/42\n\ud83d","interrupted":false}})");
  t.feed(
      "{\"type\":\"assistant\",\"uuid\":\"a2\",\"timestamp\":\"2026-03-01T10:00:10Z\",\"requestId\":\"r\","
      "\"message\":{\"id\":\"m2\",\"model\":\"claude-opus-4\",\"usage\":{\"input_tokens\":5},"
      "\"container\":{\"note\":\"\\udc00 and \xff\"}}}");

  // All three lines count: last activity comes from the third line, the branch from the second,
  // the PR link from the matched result and the usage from m2.
  ASSERT_EQ(t.sink.sessions.count("s1"), 1u);
  EXPECT_EQ(t.sink.sessions.at("s1").last_activity_at, "2026-03-01T10:00:10.000Z");
  EXPECT_EQ(t.sink.sessions.at("s1").branch, "feature/cut");
  ASSERT_NE(find_item(t.sink, "b1#result"), nullptr);
  ASSERT_EQ(t.sink.pr_links.size(), 1u);
  EXPECT_EQ(t.sink.pr_links[0].number, 42);
  ASSERT_EQ(t.sink.usage.size(), 1u);
  EXPECT_EQ(t.sink.usage[0].key, "m2:r");
  EXPECT_EQ(t.sink.usage[0].tokens.input, 5);
}

TEST(ClaudeParser, SubAgentTranscriptsUseTheirOwnSessionId) {
  // The parser is given agent-7f3a while the line says sessionId s1; the session and the content
  // follow the id that was given.
  Transcript t(true, "agent-7f3a");
  t.feed(
      R"({"parentUuid":null,"isSidechain":true,"agentId":"7f3a","sessionId":"s1","type":"user","uuid":"su",)"
      R"("timestamp":"2026-03-01T10:00:00Z","message":{"role":"user","content":"Search the repo"}})");
  ASSERT_EQ(t.sink.sessions.count("agent-7f3a"), 1u);
  ASSERT_EQ(t.sink.content.size(), 1u);
  EXPECT_EQ(t.sink.content[0].session_id, "agent-7f3a");
}

TEST(ClaudeParser, PendingCallsAreBoundedAt2000) {
  Transcript t(true);
  // Each line adds one pending Grep call with its own id, so 2001 lines go past the bound once.
  for (int i = 0; i < 2001; ++i) {
    t.feed(
        R"({"type":"assistant","timestamp":"2026-03-01T10:00:00Z","message":{"content":[{"type":"tool_use","id":"c)" +
        std::to_string(i) + R"(","name":"Grep","input":{}}]}})");
  }
  // The 2001st call found 2000 entries and started over.
  EXPECT_EQ(t.state.pending.size(), 1u);
  EXPECT_TRUE(t.state.pending.contains("c2000"));
}

TEST(ClaudeParser, ContinuesAGrowingTranscriptFromItsStoredState) {
  test::TempDir dir;
  // The first scan reads a one-line file from offset 0 and keeps the end offset and the serialized
  // state, as a later scan would find them stored.
  const std::string first = std::string(kAssistantToolUse) + "\n";
  const auto path = dir.write("projects/-home-dev-app/s1.jsonl", first);
  std::string stored;
  std::uint64_t offset = 0;
  {
    auto file = open_source_file(path);
    ASSERT_TRUE(file.has_value());
    Transcript scan(true);
    // read_lines starts at offset 0 with a deadline a minute away and hands each line to the
    // callback, which feeds the transcript.
    const auto progress = read_lines(*file, 0, false, 1 << 20, steady_now() + std::chrono::seconds(60),
                                     [&](std::string_view l) { scan.feed(l); });
    ASSERT_TRUE(progress.has_value());
    offset = progress->offset;
    stored = serialize_state(scan.state);
    EXPECT_EQ(scan.sink.usage.size(), 1u);
  }
  // The file grows by one result line for toolu_1.
  dir.write("projects/-home-dev-app/s1.jsonl",
            first + R"({"type":"user","uuid":"u","timestamp":"2026-03-01T10:01:00Z","message":{"content":[)"
                    R"({"type":"tool_result","tool_use_id":"toolu_1","content":"file text"}]}})"
                    "\n");
  auto file = open_source_file(path);
  ASSERT_TRUE(file.has_value());
  Transcript scan(true);
  scan.state = read_claude_state(stored);
  // Resuming from the stored offset reads only the new line, so no usage repeats, and the restored
  // pending call lets the result count as a Read's file content.
  const auto progress = read_lines(*file, offset, false, 1 << 20, steady_now() + std::chrono::seconds(60),
                                   [&](std::string_view l) { scan.feed(l); });
  ASSERT_TRUE(progress.has_value());
  EXPECT_TRUE(scan.sink.usage.empty());
  const ContentItem* item = find_item(scan.sink, "toolu_1#result");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->kind, "file_content");
  EXPECT_EQ(item->text, "file text");
}

TEST(ClaudeParser, StoredStateTexts) {
  struct Case {
    const char* text;
    std::size_t pending;
  };
  // Stored state texts and the pending count each gives. An entry must be exactly a tool name and
  // a flag; a wrong-shaped entry, a repeated pending key, empty text or text that is not JSON
  // leave zero pending, while unknown top-level keys are ignored.
  const Case cases[] = {
      {R"({"pending":{"a":["Read",false],"b":["Bash",true]}})", 2},
      {R"({"pending":{"a":["Read",false]},"other":1})", 1},
      {R"({})", 0},
      {"", 0},
      {"not json", 0},
      {R"({"pending":{"a":["Read"]}})", 0},
      {R"({"pending":{"a":["Read",false,1]}})", 0},
      {R"({"pending":{"a":[1,false]}})", 0},
      {R"({"pending":{"a":["Read",false]},"pending":{"b":["Read",false]}})", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_claude_state(c.text).pending.size(), c.pending) << c.text;
  }
  ClaudeState state;
  state.pending["x"] = PendingCall{"Bash", true};
  // Serialized state is compact JSON mapping each call id to its tool name and flag.
  EXPECT_EQ(serialize_state(state), R"({"pending":{"x":["Bash",true]}})");
}

TEST(ClaudeParser, WordTables) {
  // Entrypoint texts and their words: only the exact lower-case cli is cli; vscode or cursor in a
  // name gives vscode, even with desktop also present; jetbrains or intellij gives jetbrains;
  // sdk-ts gives sdk but my-sdk gives unknown; empty text gives unknown.
  const std::pair<const char*, const char*> entrypoints[] = {
      {"cli", "cli"},
      {"CLI", "unknown"},
      {"claude-vscode", "vscode"},
      {"cursor", "vscode"},
      {"jetbrains", "jetbrains"},
      {"intellij-x", "jetbrains"},
      {"claude-desktop", "desktop"},
      {"vscode-desktop", "vscode"},
      {"sdk-ts", "sdk"},
      {"my-sdk", "unknown"},
      {"", "unknown"},
  };
  for (auto [text, word] : entrypoints) EXPECT_EQ(claude_entrypoint(text), word) << text;

  auto usage = [](std::optional<std::string_view> tier, std::optional<std::string_view> speed) {
    claude::Usage u;
    u.service_tier = tier;
    u.speed = speed;
    return u;
  };
  // A fast speed wins over the service tier; otherwise a known tier passes as written, while a
  // missing or differently cased tier gives unknown.
  EXPECT_EQ(claude_tier(usage("priority", "fast")), "fast");
  EXPECT_EQ(claude_tier(usage(std::nullopt, std::nullopt)), "unknown");
  EXPECT_EQ(claude_tier(usage("standard", "normal")), "standard");
  EXPECT_EQ(claude_tier(usage("batch", std::nullopt)), "batch");
  EXPECT_EQ(claude_tier(usage("Standard", std::nullopt)), "unknown");

  // A model with @ goes to vertex even with a bdrk id. Otherwise a vrtx id means vertex and a bdrk
  // id bedrock, ahead of what the model says. Models naming anthropic. or ARN:aws: mean bedrock,
  // and foundry or azure mean foundry, with letter case ignored as Anthropic., ARN:aws: and
  // FOUNDRY-X show. Anything else is anthropic.
  const std::tuple<const char*, const char*, const char*> routes[] = {
      {"claude-sonnet-4", "msg_1", "anthropic"},   {"claude-sonnet-4@20250514", "msg_bdrk_1", "vertex"},
      {"claude-opus-4", "msg_vrtx_1", "vertex"},   {"claude-opus-4", "msg_bdrk_1", "bedrock"},
      {"us.anthropic.claude-3", "msg", "bedrock"}, {"Anthropic.claude-3", "msg", "bedrock"},
      {"ARN:aws:bedrock", "msg", "bedrock"},       {"FOUNDRY-X", "msg", "foundry"},
      {"claude-on-Azure", "msg", "foundry"},       {"claude-foundry", "msg_vrtx_2", "vertex"},
      {"claude-azure", "msg_bdrk_2", "bedrock"},
  };
  for (auto [model, id, route] : routes) EXPECT_EQ(claude_route(model, id), route) << model << " " << id;

  // The free function reads result content as result_text does, joining the text members with a
  // newline and giving empty text for no content.
  EXPECT_EQ(claude_result_text(R"([{"text":"a"},{"text":"b"}])"), "a\nb");
  EXPECT_EQ(claude_result_text(std::nullopt), "");
}

}  // namespace
}  // namespace vigil
