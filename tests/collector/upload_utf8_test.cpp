// Text that is not UTF-8 on its whole road from an assistant's files to the upload bodies: the
// service refuses a body that is not valid JSON, so such text must never hold a tool's upload back.
#include <gtest/gtest.h>

#include <SQLiteCpp/Transaction.h>

#include <nlohmann/json.hpp>

#include "base/time.hpp"
#include "base/utf8.hpp"
#include "collector/outbox.hpp"
#include "collector/outbox_json.hpp"
#include "collector/reaggregate.hpp"
#include "collector/scan.hpp"
#include "collector/store_writes.hpp"
#include "support/record_sink.hpp"
#include "support/store_fixture.hpp"

namespace vigil {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

constexpr std::string_view kFffd = "\xEF\xBF\xBD";

// A body the service can read: valid UTF-8, and JSON that a strict reader accepts.
void expect_readable(const std::string& body) {
  EXPECT_TRUE(is_valid_utf8(body));
  EXPECT_TRUE(ordered_json::accept(body)) << body;
}

class UploadUtf8 : public test::StoreTest {};

// What a reader hands over, with bad bytes in every kind of text it fills, written and aggregated
// the way a scan does, comes out in both bodies with U+FFFD in their place.
TEST_F(UploadUtf8, BadBytesFromAReadersRecordsGoOutMended) {
  auto sink = test::make_sink(/*capture=*/true);
  const std::string session = "sess\xff";
  const auto time = ts_hour_from_text("2026-02-01T10:15:00.000Z").value();
  ASSERT_TRUE(touch_session(sink, session, time.ts));
  auto& info = session_entry(sink, session);
  info.cwd = "/home/me/caf\xc3";
  info.branch = "feat/\xe2\x82";
  info.tool_version = "2.0\x80";
  ASSERT_TRUE(push_usage(sink, session, "k1", time, "model\xfe", "anthropic", {.input = 7, .output = 3}));
  push_content(sink, session, "item-1", time.ts, kKindUserPrompt, std::nullopt, "please fix \xc0\xaf this");
  {
    SQLite::Transaction tx(db());
    ASSERT_TRUE(ingest(db(), "claude_code", sink, std::nullopt));
    ASSERT_TRUE(reaggregate_tool(db(), "claude_code"));
    tx.commit();
  }

  auto usage = build_usage_batch(collector_, Tool::claude_code);
  ASSERT_TRUE(usage) << usage.error().message;
  ASSERT_TRUE(*usage);
  const auto body = write_ingest_body(**usage);
  expect_readable(body);
  const auto sent = ordered_json::parse(body);
  EXPECT_EQ(sent["sessions"][0]["session_id"], "sess" + std::string(kFffd));
  EXPECT_EQ(sent["sessions"][0]["tool_version"], "2.0" + std::string(kFffd));
  EXPECT_EQ(sent["usage_hourly"][0]["model"], "model" + std::string(kFffd));
  EXPECT_EQ(sent["usage_hourly"][0]["input_tokens"], 7);
  expect_readable(write_ingest_preview(**usage, 2));

  auto content = build_content_batch(collector_, Tool::claude_code);
  ASSERT_TRUE(content) << content.error().message;
  ASSERT_TRUE(*content);
  const auto content_body = write_content_body(**content);
  expect_readable(content_body);
  EXPECT_EQ(ordered_json::parse(content_body)["items"][0]["text"],
            "please fix " + std::string(kFffd) + std::string(kFffd) + " this");

  // Acknowledged like any batch: nothing is left to go out again and again.
  ASSERT_TRUE(ack_batch(collector_, (*usage)->batch_id));
  ASSERT_TRUE(ack_batch(collector_, (*content)->batch_id));
  EXPECT_FALSE(build_usage_batch(collector_, Tool::claude_code).value());
  EXPECT_FALSE(build_content_batch(collector_, Tool::claude_code).value());
}

// A real transcript with bad bytes in some lines: the scan keeps what it can read, and the body
// built from it is one the service accepts.
TEST_F(UploadUtf8, ATranscriptWithBadBytesStillGivesAReadableBody) {
  const auto home = dir_.path() / "claude";
  CollectorConfig config;
  config.data_dir = dir_.path() / "data";
  config.roots = ToolRoots{};
  config.roots->claude_homes = {home};
  config.capture_content = true;
  auto c = open_store(config);
  ASSERT_TRUE(c) << c.error().message;
  c->git_path = GitLocation{true, std::nullopt};

  const auto ts =
      format_ms_utc(std::chrono::floor<std::chrono::milliseconds>(system_now()) - std::chrono::hours(1));
  const auto answer = [&](const std::string& id, const std::string& text) {
    return R"({"type":"assistant","uuid":"a-)" + id + R"(","timestamp":")" + ts +
           R"(","cwd":"/work/caf\u00e9","requestId":"r-)" + id + R"(","message":{"id":"m-)" + id +
           R"(","model":"claude-sonnet-4","usage":{"input_tokens":10,"output_tokens":5},)"
           R"("content":[{"type":"text","text":")" +
           text + R"("}]}})" + "\n";
  };
  test::write_file(home / "projects/-work-cafe/s1.jsonl",
                   R"({"type":"user","uuid":"u1","timestamp":")" + ts +
                       R"(","cwd":"/work/caf\u00e9","message":{"role":"user","content":"bad \xff byte"}})" +
                       "\n" + answer("1", "fine") + answer("2", "raw \xc3( bytes") +
                       answer("3", "lone \\ud83d half") + answer("4", "fine again"));
  ASSERT_TRUE(scan(*c));

  auto usage = build_usage_batch(*c, Tool::claude_code);
  ASSERT_TRUE(usage && *usage);
  const auto body = write_ingest_body(**usage);
  expect_readable(body);
  const auto sent = ordered_json::parse(body);
  EXPECT_EQ(sent["sessions"][0]["project"]["name"], "café");
  // Every answer counts: bad bytes in a text do not cost the tokens of the line that holds it.
  EXPECT_EQ(sent["usage_hourly"][0]["input_tokens"], 40);
  auto content = build_content_batch(*c, Tool::claude_code);
  ASSERT_TRUE(content && *content);
  expect_readable(write_content_body(**content));
}

}  // namespace
}  // namespace vigil
