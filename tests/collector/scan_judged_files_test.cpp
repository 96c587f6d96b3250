// Every kind of file the scan reads (a line file, a whole file, a compressed file, a database, an
// accounts file, an account database, ".claude.json" and a file read beside a session), given to
// another user in each way that lets them write what it holds, is left out: nothing of it is stored,
// the scan names it, and the tool shows no error. The user's own is read, also with the write bit
// of the user's own group. The test runs as root, so root is the user: its files are the user's,
// and its group holds it alone.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zstd.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/time.hpp"
#include "collector/scan.hpp"
#include "collector/store.hpp"
#include "support/system_accounts.hpp"
#include "support/temp_dir.hpp"

namespace vigil {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr uid_t kOther = 12345;
const SysTime kNow = *parse_rfc3339("2025-03-01T12:00:00Z");

std::string lines(std::initializer_list<json> items) {
  std::string out;
  for (const auto& j : items) out += j.dump() + "\n";
  return out;
}

std::string zstd(const std::string& text) {
  std::string out(ZSTD_compressBound(text.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 3));
  return out;
}

// How a file is given, and to whom.
enum class Shape { own, own_group_write, theirs, shared_group_write, open_to_all, link_to_theirs };

struct ShapeCase {
  const char* what;
  Shape shape;
  bool read;
};

const ShapeCase kShapes[] = {
    {"the user's own", Shape::own, true},
    {"the user's own, with its own group's write bit", Shape::own_group_write, true},
    {"another user's", Shape::theirs, false},
    {"writable by a group another user is in", Shape::shared_group_write, false},
    {"writable by anyone", Shape::open_to_all, false},
    {"the user's link in the tool's folder to another user's", Shape::link_to_theirs, false},
};

// A kind of file: where the reader finds it, where a link the user made would lead to it, how it
// is written, and what the store holds of it once read.
struct Reader {
  const char* what;
  fs::path file;     // below the home
  fs::path link_at;  // below the home: the file itself, or the tool's folder that holds it
  std::function<void(const fs::path&)> write;
  const char* stored;  // a count of what the file gives
  // The user's own session file (below the home) that the file is read beside, if any.
  std::function<void(const fs::path& home)> beside = {};
};

void write_text(const fs::path& path, const std::string& text) {
  test::write_file(path, text);
}

void ownership(const fs::path& p, uid_t owner, gid_t group, mode_t mode) {
  ASSERT_EQ(::lchown(p.c_str(), owner, group), 0) << p;
  ASSERT_EQ(::chmod(p.c_str(), mode), 0) << p;
}

void write_opencode_db(const fs::path& path) {
  fs::create_directories(path.parent_path());
  SQLite::Database db(path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  db.exec("CREATE TABLE message(id TEXT, session_id TEXT, data TEXT, time_created INTEGER)");
  SQLite::Statement q(db, "INSERT INTO message VALUES('m1','ses_oc',?1,?2)");
  const std::int64_t at = to_unix_ms(*parse_rfc3339("2025-03-01T10:00:00Z"));
  q.bind(1, json{{"role", "assistant"},
                 {"time", {{"created", at}}},
                 {"modelID", "gpt-5"},
                 {"providerID", "openai"},
                 {"tokens", {{"input", 50}, {"output", 20}}}}
                .dump());
  q.bind(2, at);
  q.exec();
}

void write_cursor_db(const fs::path& path) {
  fs::create_directories(path.parent_path());
  SQLite::Database db(path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  db.exec("CREATE TABLE ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB)");
  db.exec("INSERT INTO ItemTable VALUES ('cursorAuth/cachedEmail', 'dev@cursor.example')");
}

std::vector<Reader> readers() {
  const json claude_line = {{"type", "assistant"},
                            {"uuid", "u1"},
                            {"timestamp", "2025-03-01T10:00:00Z"},
                            {"requestId", "r1"},
                            {"message",
                             {{"id", "m1"},
                              {"role", "assistant"},
                              {"model", "claude-sonnet-4-5"},
                              {"usage", {{"input_tokens", 10}, {"output_tokens", 5}}},
                              {"content", json::array()}}}};
  const json gemini_chat = {{"sessionId", "gem-1"},
                            {"startTime", "2025-03-01T10:00:00Z"},
                            {"messages", json::array({{{"id", "g1"},
                                                       {"timestamp", "2025-03-01T10:00:09Z"},
                                                       {"type", "gemini"},
                                                       {"model", "gemini-2.5-pro"},
                                                       {"tokens", {{"input", 100}, {"output", 30}}}}})}};
  const json total = {{"input_tokens", 100},
                      {"cached_input_tokens", 0},
                      {"output_tokens", 30},
                      {"reasoning_output_tokens", 0},
                      {"total_tokens", 130}};
  const std::string rollout = lines(
      {{{"timestamp", "2025-03-01T10:00:00Z"},
        {"type", "session_meta"},
        {"payload", {{"id", "cx-1"}, {"timestamp", "2025-03-01T10:00:00Z"}, {"cwd", "/home/dev/api"}}}},
       {{"timestamp", "2025-03-01T10:00:01Z"}, {"type", "turn_context"}, {"payload", {{"model", "gpt-5"}}}},
       {{"timestamp", "2025-03-01T10:01:00Z"},
        {"type", "event_msg"},
        {"payload",
         {{"type", "token_count"}, {"info", {{"last_token_usage", total}, {"total_token_usage", total}}}}}}});
  // An identity token whose claims name the account (unsigned: only the claims are read).
  const std::string id_token =
      "eyJhbGciOiJub25lIn0." +
      std::string("eyJlbWFpbCI6ImRldkBleGFtcGxlLmNvbSIsImNoYXRncHRfYWNjb3VudF9pZCI6ImFjY3QtMSJ9") + ".sig";
  const std::int64_t chat_at = to_unix_ms(*parse_rfc3339("2025-03-01T10:00:00Z"));
  const json copilot_chat = {{"version", 3},
                             {"sessionId", "chat-1"},
                             {"creationDate", chat_at},
                             {"requests", json::array({{{"requestId", "r1"}, {"timestamp", chat_at}}})}};
  const std::string claude_json = json{{"oauthAccount",
                                        {{"emailAddress", "dev@example.com"},
                                         {"accountUuid", "acc-1"},
                                         {"organizationUuid", "org-1"},
                                         {"billingType", "stripe_subscription"}}}}
                                      .dump();
  return {
      {"a line file", ".claude/projects/p/s1.jsonl", ".claude/projects",
       [=](const fs::path& p) { write_text(p, lines({claude_line})); },
       "SELECT COUNT(*) FROM sessions WHERE tool='claude_code'"},
      {"a whole file", ".gemini/tmp/h/chats/session-2025-03-01T10-00-gem1.json",
       ".gemini/tmp/h/chats/session-2025-03-01T10-00-gem1.json",
       [=](const fs::path& p) { write_text(p, gemini_chat.dump()); },
       "SELECT COUNT(*) FROM sessions WHERE tool='gemini_cli'"},
      {"a compressed file", ".codex/sessions/2025/03/01/rollout-2025-03-01T10-00-00-cx-1.jsonl.zst",
       ".codex/sessions", [=](const fs::path& p) { write_text(p, zstd(rollout)); },
       "SELECT COUNT(*) FROM sessions WHERE tool='codex'"},
      {"a database", "oc/opencode.db", "oc/opencode.db", write_opencode_db,
       "SELECT COUNT(*) FROM sessions WHERE tool='opencode'"},
      {"an accounts file", ".codex/auth.json", ".codex/auth.json",
       [=](const fs::path& p) {
         write_text(p, json{{"tokens", {{"id_token", id_token}}}}.dump());
       },
       "SELECT COUNT(*) FROM accounts WHERE acct_tool='codex'"},
      {"an account database", ".cursor/User/globalStorage/state.vscdb",
       ".cursor/User/globalStorage/state.vscdb", write_cursor_db,
       "SELECT COUNT(*) FROM accounts WHERE acct_tool='cursor'"},
      {".claude.json", ".claude.json", ".claude.json", [=](const fs::path& p) { write_text(p, claude_json); },
       "SELECT COUNT(*) FROM accounts WHERE acct_tool='claude_code'"},
      {"a file read beside a session", ".config/Code/User/workspaceStorage/ws1/workspace.json",
       ".config/Code/User/workspaceStorage/ws1/workspace.json",
       [](const fs::path& p) {
         write_text(p, json{{"folder", "file:///home/dev/web"}}.dump());
       },
       "SELECT COUNT(*) FROM sessions WHERE tool='copilot' AND cwd = '/home/dev/web'",
       [=](const fs::path& home) {
         const fs::path chat = home / ".config/Code/User/workspaceStorage/ws1/chatSessions/c1.json";
         write_text(chat, copilot_chat.dump());
         ownership(chat, 0, 0, 0644);
       }},
  };
}

class JudgedScan : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "files of other users need root to make";
    groups_ = accounts_.add_shared_groups();
    ASSERT_TRUE(groups_);
  }

  // Lays out the tools' folders, puts the reader's file there in the given shape, and scans.
  ScanSummary scan_with(const Reader& reader, Shape shape, const fs::path& home, Collector& out) {
    for (const char* folder : {".claude/projects", ".codex/sessions", ".gemini/tmp", "oc"}) {
      if (shape != Shape::link_to_theirs || reader.link_at != folder) fs::create_directories(home / folder);
    }
    if (reader.beside) reader.beside(home);
    if (shape == Shape::link_to_theirs) {
      // Another user's folder holding their file, and the user's link to it where the tool looks.
      const fs::path theirs = home / "theirs";
      const fs::path target = theirs / reader.link_at.filename();
      const fs::path file =
          reader.file == reader.link_at ? target : target / reader.file.lexically_relative(reader.link_at);
      reader.write(file);
      for (fs::path p = file; p != home; p = p.parent_path())
        ownership(p, kOther, kOther, fs::is_directory(p) ? 0755 : 0644);
      fs::create_directories((home / reader.link_at).parent_path());
      fs::create_symlink(target, home / reader.link_at);
    } else {
      const fs::path file = home / reader.file;
      reader.write(file);
      switch (shape) {
        case Shape::own:
          ownership(file, 0, 0, 0644);
          break;
        case Shape::own_group_write:
          ownership(file, 0, 0, 0664);
          break;
        case Shape::theirs:
          ownership(file, kOther, kOther, 0644);
          break;
        case Shape::shared_group_write:
          ownership(file, 0, groups_->pair, 0664);
          break;
        case Shape::open_to_all:
          ownership(file, 0, 0, 0666);
          break;
        case Shape::link_to_theirs:
          break;
      }
    }
    CollectorConfig config;
    config.data_dir = home / "data";
    ToolRoots roots;
    roots.claude_homes = {home / ".claude"};
    roots.codex_homes = {home / ".codex"};
    roots.cursor_dirs = {home / ".cursor"};
    roots.by_tool[Tool::gemini_cli] = {home / ".gemini/tmp"};
    roots.by_tool[Tool::opencode] = {home / "oc/opencode.db"};
    roots.by_tool[Tool::copilot] = {home / ".config/Code/User/workspaceStorage"};
    config.roots = roots;
    auto opened = open_store(config);
    if (!opened) throw std::runtime_error(opened.error().message);
    out = std::move(*opened);
    out.git_path = GitLocation{true, std::nullopt};
    const ScanClocks clocks{steady_now, [] { return kNow; }};
    auto summary = scan(out, clocks);
    if (!summary) throw std::runtime_error(summary.error().message);
    return *summary;
  }

  test::SystemAccounts accounts_;
  std::optional<test::SystemAccounts::SharedGroups> groups_;
};

TEST_F(JudgedScan, EachKindOfFileIsReadOnlyWhenItIsTheUsersOwn) {
  for (const Reader& reader : readers()) {
    for (const ShapeCase& c : kShapes) {
      SCOPED_TRACE(std::string(reader.what) + ", " + c.what);
      test::TempDir home;
      Collector collector;
      const ScanSummary summary = scan_with(reader, c.shape, home.path(), collector);
      EXPECT_EQ(collector.db().execAndGet(reader.stored).getInt(), c.read ? 1 : 0);
      EXPECT_EQ(summary.files_failed, 0u);
      for (const auto& [tool, stats] : collector.stats)
        EXPECT_EQ(stats.last_error, std::nullopt) << tool_as_str(tool);
      if (c.read || c.shape == Shape::link_to_theirs) continue;
      std::vector<std::string> named;
      for (const ForeignFile& file : summary.left_out) named.push_back(file.path);
      EXPECT_EQ(named, std::vector<std::string>{(home.path() / reader.file).string()});
      EXPECT_EQ(summary.files_total, reader.beside ? 1u : 0u) << "another user's file is none of the user's";
    }
  }
}

}  // namespace
}  // namespace vigil
