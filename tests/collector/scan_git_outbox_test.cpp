// The whole road from an assistant's transcript to the upload: a real scan of Claude Code
// transcripts whose folders are real git repositories, the git enrichment that ends it, and the
// outbox cycle of building, previewing, acknowledging and resetting.
#include <gtest/gtest.h>

#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/sha256.hpp"
#include "collector/outbox.hpp"
#include "collector/scan.hpp"
#include "git_sandbox.hpp"

namespace vigil {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::GitSandbox;

constexpr const char* kMe = "me+vigil@example.com";

std::string line(const json& j) {
  return j.dump() + "\n";
}

std::string user_line(const std::string& ts, const fs::path& cwd, const std::string& prompt,
                      const std::string& branch = "") {
  json j = {{"type", "user"},
            {"uuid", "u-" + ts},
            {"timestamp", ts},
            {"cwd", cwd.string()},
            {"version", "2.0.1"},
            {"entrypoint", "cli"},
            {"message", {{"role", "user"}, {"content", prompt}}}};
  if (!branch.empty()) j["gitBranch"] = branch;
  return line(j);
}

// An assistant answer with a short text and one tool call.
std::string tool_line(const std::string& ts, const std::string& msg, const std::string& tool,
                      const json& input) {
  return line(
      {{"type", "assistant"},
       {"uuid", "a-" + msg},
       {"timestamp", ts},
       {"requestId", "req-" + msg},
       {"message",
        {{"id", msg},
         {"model", "claude-sonnet-4"},
         {"usage",
          {{"input_tokens", 100},
           {"output_tokens", 20},
           {"cache_read_input_tokens", 0},
           {"cache_creation_input_tokens", 0},
           {"service_tier", "standard"}}},
         {"content",
          json::array({{{"type", "text"}, {"text", "Changing " + tool}},
                       {{"type", "tool_use"}, {"id", "tu-" + msg}, {"name", tool}, {"input", input}}})}}}});
}

class ScanGitOutbox : public ::testing::Test {
 protected:
  void SetUp() override {
    // alpha: an origin remote; the user commits what the assistant wrote, plus a line of their own.
    alpha = sb.init("alpha-dir", kMe);
    sb.run(alpha, {"remote", "add", "origin", "https://GitHub.com/acme/alpha.git"});
    sb.commit(alpha, "README", "base\n", kMe, "2025-03-01T09:00:00Z");  // before the session
    c1 = sb.commit(alpha, "src.cpp", "int answer = 42;\nreturn answer;\nmy own line\n", kMe,
                   "2025-03-01T10:10:00Z");
    // The same AI lines under an address that merely contains the user's: not the user's commit.
    sb.commit(alpha, "other.cpp", "int answer = 42;\n", "notme+vigil@example.com", "2025-03-01T10:20:00Z");
    // In the 15 minutes a commit may trail its session, by the same address in other letter case.
    c2 = sb.commit(alpha, "notes.md", "# Alpha notes\nfirst finding\n", "ME+Vigil@example.com",
                   "2025-03-01T10:40:00Z");
    sb.commit(alpha, "late.txt", "later\n", kMe, "2025-03-01T11:00:00Z");  // past the trail

    // beta: only an "upstream" remote, and a commit that replaces a line.
    beta = sb.init("beta", kMe);
    sb.run(beta, {"remote", "add", "upstream", "git@gitlab.example.com:team/beta.git"});
    sb.commit(beta, "login.txt", "old\n", kMe, "2025-03-01T09:00:00Z");
    c3 = sb.commit(beta, "login.txt", "login ok\ncheck token\nhand fix\n", kMe, "2025-03-01T10:15:00Z");

    sb.dir().write("claude/projects/-alpha/sess-alpha.jsonl",
                   user_line("2025-03-01T10:00:00.000Z", alpha, "Add the answer") +
                       tool_line("2025-03-01T10:05:00.000Z", "msg_a1", "Edit",
                                 {{"file_path", (alpha / "src.cpp").string()},
                                  {"old_string", ""},
                                  {"new_string", "int answer = 42;\n    return answer;"}}) +
                       tool_line("2025-03-01T10:30:00.000Z", "msg_a2", "Write",
                                 {{"file_path", (alpha / "notes.md").string()},
                                  {"content", "# Alpha notes\nfirst finding\n"}}));
    sb.dir().write("claude/projects/-beta/sess-beta.jsonl",
                   user_line("2025-03-01T10:02:00.000Z", beta, "Fix login", "feature/login") +
                       tool_line("2025-03-01T10:12:00.000Z", "msg_b1", "Write",
                                 {{"file_path", (beta / "login.txt").string()},
                                  {"content", "login ok\ncheck token\n"}}));

    CollectorConfig config;
    config.data_dir = sb.dir() / "data";
    ToolRoots roots;
    roots.claude_homes = {sb.dir() / "claude"};
    config.roots = roots;
    config.capture_content = true;
    auto c = open_store(std::move(config));
    ASSERT_TRUE(c) << c.error().message;
    collector = std::move(*c);
  }

  void scan_all() {
    for (int i = 0; i < 20; ++i) {
      auto s = scan(collector, clocks);
      ASSERT_TRUE(s) << s.error().message;
      if (!s->more) return;
    }
    FAIL() << "the scans never ran out of work";
  }

  std::vector<std::string> rows(const std::string& sql) {
    SQLite::Statement q(collector.db(), sql);
    std::vector<std::string> out;
    while (q.executeStep()) {
      std::string r;
      for (int i = 0; i < q.getColumnCount(); ++i) {
        if (i) r += "|";
        r += q.getColumn(i).isNull() ? "NULL" : q.getColumn(i).getString();
      }
      out.push_back(r);
    }
    return out;
  }

  std::int64_t count(const std::string& sql) { return collector.db().execAndGet(sql).getInt64(); }

  std::int64_t pending() {
    std::int64_t n = 0;
    for (const char* t : {"sessions", "usage_hourly", "commits", "pr_links", "accounts"}) {
      n += count(std::string("SELECT COUNT(*) FROM ") + t + " WHERE version > sent_version");
    }
    return n;
  }

  // Every version and sent mark, and the recorded batches.
  std::vector<std::string> outbox_state() {
    std::vector<std::string> out = rows("SELECT * FROM batches ORDER BY kind");
    for (const char* t : {"sessions", "usage_hourly", "commits", "pr_links", "accounts"}) {
      for (auto& r : rows(std::string("SELECT rowid, version, sent_version FROM ") + t + " ORDER BY rowid")) {
        out.push_back(t + ("|" + r));
      }
    }
    return out;
  }

  GitSandbox sb;
  fs::path alpha, beta;
  std::string c1, c2, c3;
  Collector collector;
  const SysTime now = parse_rfc3339("2025-03-01T12:00:00Z").value();
  // The wall clock stays put; deadlines run on the real monotonic clock so that git's time counts.
  ScanClocks clocks{steady_now, [this] { return now; }};
};

TEST_F(ScanGitOutbox, ScanAttachesRepositoriesAndTheUsersCommitsThenTheOutboxSettlesThem) {
  ASSERT_EQ(collector.git_path.looked_up, false);
  scan_all();
  ASSERT_TRUE(collector.git_path.path.has_value()) << "git was not found";

  // The branch the tool recorded wins over the repository's; without one, the repository's.
  EXPECT_EQ(
      rows("SELECT session_id, remote, name, git_branch, branch FROM sessions ORDER BY session_id"),
      (std::vector<std::string>{"sess-alpha|github.com/acme/alpha|alpha|main|NULL",
                                "sess-beta|gitlab.example.com/team/beta|beta|feature/login|feature/login"}));
  EXPECT_EQ(rows("SELECT session_id, repo_remote, sha, committed_at, additions, deletions, ai_additions, "
                 "files_changed FROM commits ORDER BY committed_at"),
            (std::vector<std::string>{
                "sess-alpha|github.com/acme/alpha|" + c1 + "|2025-03-01T10:10:00.000Z|3|0|2|1",
                "sess-beta|gitlab.example.com/team/beta|" + c3 + "|2025-03-01T10:15:00.000Z|3|1|2|1",
                "sess-alpha|github.com/acme/alpha|" + c2 + "|2025-03-01T10:40:00.000Z|2|0|2|1"}));
  EXPECT_EQ(rows("SELECT tool, acct_tool, email, account_ref FROM accounts"),
            (std::vector<std::string>{"claude_code|git|" + std::string(kMe) + "|" +
                                      sha256_hex("git|" + std::string(kMe))}));
  ASSERT_GT(count("SELECT COUNT(*) FROM content"), 0);

  // Nothing new: a further scan leaves every version where it was.
  const auto settled = outbox_state();
  scan_all();
  EXPECT_EQ(outbox_state(), settled);

  // Upload: everything pending goes out in one batch, the AI lines with their commits.
  auto built = build_usage_batch(collector, Tool::claude_code, BatchPurpose::upload);
  ASSERT_TRUE(built) << built.error().message;
  ASSERT_TRUE(built->has_value());
  const IngestBatch& batch = **built;
  ASSERT_EQ(batch.sessions.size(), 2u);
  EXPECT_EQ(batch.sessions[0].session_id, "sess-alpha");
  EXPECT_EQ(batch.sessions[0].project.remote, "github.com/acme/alpha");
  EXPECT_EQ(batch.sessions[0].project.name, "alpha");
  EXPECT_EQ(batch.sessions[0].project.branch, "main");
  EXPECT_EQ(batch.sessions[1].project.branch, "feature/login");
  EXPECT_EQ(batch.usage_hourly.size(), 2u);
  ASSERT_EQ(batch.commits.size(), 3u);
  EXPECT_EQ(batch.commits[0].sha, c1);
  EXPECT_EQ(batch.commits[0].committed_at, "2025-03-01T10:10:00Z");
  EXPECT_EQ(batch.commits[0].ai_additions, 2);
  ASSERT_EQ(batch.tool_accounts.size(), 1u);
  EXPECT_EQ(batch.tool_accounts[0].email, kMe);
  const std::int64_t pending_before = pending();
  EXPECT_EQ(pending_before, 2 + 2 + 3 + 0 + 1);

  // A preview in between shows the same rows and leaves the recorded batch and every version be.
  const auto recorded = outbox_state();
  auto preview = build_usage_batch(collector, Tool::claude_code, BatchPurpose::preview);
  ASSERT_TRUE(preview && preview->has_value());
  EXPECT_EQ((*preview)->commits.size(), 3u);
  EXPECT_NE((*preview)->batch_id, batch.batch_id);
  EXPECT_EQ(outbox_state(), recorded);
  EXPECT_EQ(rows("SELECT batch_id FROM batches WHERE kind='usage'"),
            (std::vector<std::string>{batch.batch_id}));
  // Acknowledging the preview's id settles nothing: only the upload was recorded.
  ASSERT_TRUE(ack_batch(collector, (*preview)->batch_id));
  EXPECT_EQ(pending(), pending_before);

  ASSERT_TRUE(ack_batch(collector, batch.batch_id));
  EXPECT_EQ(pending(), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM batches"), 0);
  auto again = build_usage_batch(collector, Tool::claude_code, BatchPurpose::upload);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_FALSE(again->has_value());

  // Captured texts go out oldest first and leave the store once acknowledged.
  const std::int64_t captured = count("SELECT COUNT(*) FROM content");
  auto content = build_content_batch(collector, Tool::claude_code);
  ASSERT_TRUE(content) << content.error().message;
  ASSERT_TRUE(content->has_value());
  const ContentBatch& items = **content;
  ASSERT_EQ(static_cast<std::int64_t>(items.items.size()), captured);
  EXPECT_TRUE(std::is_sorted(items.items.begin(), items.items.end(),
                             [](const auto& a, const auto& b) { return a.ts < b.ts; }));
  EXPECT_TRUE(std::any_of(items.items.begin(), items.items.end(), [](const ContentBatchItem& i) {
    return i.kind == "user_prompt" && i.text == "Add the answer" && i.session_id == "sess-alpha";
  }));
  ASSERT_TRUE(ack_batch(collector, items.batch_id));
  EXPECT_EQ(count("SELECT COUNT(*) FROM content"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM batches"), 0);

  // A new prompt arrives and is captured, then the user signs in elsewhere: everything is pending
  // again, the unsent text is dropped and every file will be read again from its start.
  test::write_file(sb.dir() / "claude/projects/-beta/sess-beta.jsonl",
                   test::read_file(sb.dir() / "claude/projects/-beta/sess-beta.jsonl") +
                       user_line("2025-03-01T11:30:00.000Z", beta, "And the logout?", "feature/login"));
  scan_all();
  EXPECT_EQ(count("SELECT COUNT(*) FROM content"), 1);
  ASSERT_GT(pending(), 0);  // the session's activity moved on
  ASSERT_TRUE(build_usage_batch(collector, Tool::claude_code, BatchPurpose::upload));

  ASSERT_TRUE(reset_store(collector, "a", [this] { return now; }));
  EXPECT_EQ(count("SELECT COUNT(*) FROM content"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM batches"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM files"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions WHERE sent_version > 0") +
                count("SELECT COUNT(*) FROM commits WHERE sent_version > 0") +
                count("SELECT COUNT(*) FROM accounts WHERE sent_version > 0") +
                count("SELECT COUNT(*) FROM usage_hourly WHERE sent_version > 0"),
            0);
  EXPECT_EQ(meta_get(collector.db(), "installed_at").value(), "2025-03-01T12:00:00.000Z");
  auto resent = build_usage_batch(collector, Tool::claude_code, BatchPurpose::upload);
  ASSERT_TRUE(resent && resent->has_value());
  EXPECT_EQ((*resent)->sessions.size(), 2u);
  EXPECT_EQ((*resent)->commits.size(), 3u);
  EXPECT_EQ((*resent)->tool_accounts.size(), 1u);
}

}  // namespace
}  // namespace vigil
