#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "collector/readers/claude_code_records.hpp"

namespace vigil {
namespace {

using claude::RecordReader;

TEST(ClaudeRecords, ReadsEveryFieldOfAnAssistantLine) {
  RecordReader reader;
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
      {"invalid utf-8", "{\"type\":\"user\",\"x\":\"\xff\"}", false},
      {"lone surrogate escape", R"({"type":"user","uuid":"\ud800"})", false},
      {"empty line", "", false},
  };
  RecordReader reader;
  for (const Case& c : cases) {
    EXPECT_EQ(reader.read_line(c.raw) != nullptr, c.accepted) << c.name;
  }
}

TEST(ClaudeRecords, NullContentIsAbsentAndScalarsStayRaw) {
  RecordReader reader;
  const claude::Line* line = reader.read_line(R"({"type":"user","message":{"content":null}})");
  ASSERT_NE(line, nullptr);
  EXPECT_FALSE(line->message->content.has_value());
  line = reader.read_line(R"({"type":"user","message":{"content":"a\"b\n" }})");
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->message->content, R"("a\"b\n")");
  EXPECT_EQ(reader.decode_string(*line->message->content), "a\"b\n");
}

TEST(ClaudeRecords, ReadsContentBlocksAndRejectsTheWholeArrayOnOneBadElement) {
  RecordReader reader;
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
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reader.read_blocks(c.raw).has_value(), c.accepted) << c.name;
  }
}

TEST(ClaudeRecords, DecodesToolInputsAndResultTexts) {
  RecordReader reader;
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
  EXPECT_FALSE(reader.read_tool_input(R"("text")").has_value());

  EXPECT_EQ(reader.result_text(std::nullopt), "");
  EXPECT_EQ(reader.result_text(R"("line\tone")"), "line\tone");
  EXPECT_EQ(reader.result_text(R"([{"type":"text","text":"a"},{"text":2},"x",{"text":"b"}])"), "a\nb");
  EXPECT_EQ(reader.result_text(R"({"text":"a"})"), "");
  EXPECT_EQ(reader.result_text("not json"), "");
}

}  // namespace
}  // namespace vigil
