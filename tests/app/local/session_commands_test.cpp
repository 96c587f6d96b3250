// list_sessions and session_detail through the command path over a real store and real session
// files: paging, both sort orders, the search (titles from the files, Unicode case folding), and
// the detail of a sub-agent, of a session whose file is gone and of one over the turn cap.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "collector/insights_store_fixture.hpp"
#include "command_harness.hpp"

namespace vigil {
namespace {

using test::InsightsStore;
using test::LocalCommands;
using test::ms;

Json this_week() {
  return {{"from", ms("2026-03-09T00:00:00Z")}, {"to", ms("2026-03-16T00:00:00Z")}};
}

std::string user_line(const std::string& text, const char* at = "2026-03-09T10:00:00Z") {
  return Json{{"type", "user"}, {"timestamp", at}, {"message", {{"role", "user"}, {"content", text}}}}
             .dump() +
         "\n";
}

std::vector<std::string> ids(const Json& page) {
  std::vector<std::string> out;
  for (const auto& row : page["items"]) out.push_back(row["id"].get<std::string>());
  return out;
}

// Claude Code sessions with their transcripts under projects/, indexed in `files` as a scan
// leaves them:
//   s1  "Fix the Straße parser" (custom title), project alpha, $0.015, ended Tue
//   s2  no file, no project, branch feature/ÄRGER, $0.0003, ended Wed
//   s3  project gamma, unpriced tokens only, ended Thu
//   s4  no usage of its own; its sub-agent s4:agent-1 ("Σ agent search") has $0.0025, ended Mon
//   s6  usage last week, its sub-agent s6-sub this week: listed with both weeks' figures
//   s5  last week only: never listed for this week
class SessionCommands : public ::testing::Test {
 protected:
  SessionCommands() {
    const auto projects = home_ / "projects/-w-alpha";
    file("s1", projects / "s1.jsonl",
         user_line("first prompt") + R"({"type":"custom-title","customTitle":"Fix the Straße parser"})" +
             "\n");
    file("s4:agent-1", projects / "s4/subagents/agent-1.jsonl", user_line("look for the parser"));
    test::write_file(projects / "s4/subagents/agent-1.meta.json", R"({"description":"Σ agent search"})");
    std::string long_file;
    for (int i = 0; i < 2100; ++i) long_file += user_line("turn " + std::to_string(i));
    file("s7", projects / "s7.jsonl", long_file);

    store_.session("claude_code", "s1", "'2026-03-09T09:50:00Z'", "'2026-03-10T12:00:00Z'", "'alpha'");
    store_.quarter("claude_code", "s1", "2026-03-09T10:00:00Z", "claude-opus-4-5", 1, 3000);
    store_.session("claude_code", "s2", "NULL", "'2026-03-11T09:00:00Z'", "NULL", "NULL", "NULL",
                   "'feature/ÄRGER'");
    store_.quarter("claude_code", "s2", "2026-03-11T08:00:00Z", "claude-sonnet-4-5", 2, 100);
    store_.session("claude_code", "s3", "NULL", "'2026-03-12T08:00:00Z'", "'gamma'");
    store_.quarter("claude_code", "s3", "2026-03-12T07:45:00Z", "mystery-model", 3, 1000);
    store_.session("claude_code", "s4", "'2026-03-09T19:00:00Z'", "'2026-03-09T20:00:00Z'", "'delta'");
    store_.session("claude_code", "s4:agent-1", "NULL", "NULL", "NULL", "NULL", "'s4'");
    store_.quarter("claude_code", "s4:agent-1", "2026-03-09T19:15:00Z", "claude-opus-4-5", 1, 0, 100);
    store_.session("claude_code", "s6", "NULL", "'2026-03-05T10:00:00Z'", "'delta'");
    store_.quarter("claude_code", "s6", "2026-03-05T09:45:00Z", "claude-sonnet-4-5", 1, 7);
    store_.session("claude_code", "s6-sub", "NULL", "NULL", "NULL", "NULL", "'s6'");
    store_.quarter("claude_code", "s6-sub", "2026-03-09T00:00:00Z", "claude-sonnet-4-5", 1, 5);
    store_.session("claude_code", "s5", "NULL", "'2026-03-04T10:00:00Z'");
    store_.quarter("claude_code", "s5", "2026-03-04T09:45:00Z", "claude-opus-4-5", 1, 1);
    store_.quarter("claude_code", "s7", "2025-01-01T00:00:00Z", "claude-opus-4-5", 1, 1);
  }

  void file(const std::string& id, const std::filesystem::path& path, const std::string& text) {
    test::write_file(path, text);
    store_.exec("INSERT INTO files(path, tool) VALUES('" + path.string() + "', 'claude_code')");
    paths_[id] = path;
  }

  Json list(Json extra) {
    extra["filter"] = this_week();
    return commands_.call("list_sessions", extra).value();
  }

  InsightsStore store_;
  std::filesystem::path home_ = store_.dir() / "home/.claude";
  std::map<std::string, std::filesystem::path> paths_;
  LocalCommands commands_{store_.dir().path()};
};

TEST_F(SessionCommands, ListsRootsWithTheirSubagentsFolded) {
  const Json page = list(Json::object());
  EXPECT_EQ(page["total"], 5);
  // By recency: the end of each root's own record, else of its latest quarter.
  EXPECT_EQ(ids(page), (std::vector<std::string>{"s3", "s2", "s1", "s4", "s6"}));
  const Json& s4 = page["items"][3];
  const Json want_s4 = {
      {"id", "s4"},
      {"tool", "claude_code"},
      {"title", nullptr},  // the root has no file of its own
      {"project", "delta"},
      {"model", "claude-opus-4-5"},
      {"started", ms("2026-03-09T19:00:00Z")},
      {"ended", ms("2026-03-09T20:00:00Z")},
      {"requests", 1},
      {"tokens", 100},
      {"token_split", {{"input", 0}, {"output", 100}, {"cache_read", 0}, {"cache_write", 0}}},
      {"cost_usd", 0.0025},
      {"git_branch", nullptr},
      {"subagents",
       {{{"id", "s4:agent-1"},
         {"tool", "claude_code"},
         {"title", "Σ agent search"},
         {"project", "delta"},
         {"model", "claude-opus-4-5"},
         {"started", ms("2026-03-09T19:15:00Z")},
         {"ended", ms("2026-03-09T19:30:00Z")},
         {"requests", 1},
         {"tokens", 100},
         {"token_split", {{"input", 0}, {"output", 100}, {"cache_read", 0}, {"cache_write", 0}}},
         {"cost_usd", 0.0025},
         {"git_branch", nullptr}}}},
  };
  EXPECT_EQ(s4, want_s4);
  // s6 is listed for its sub-agent's usage this week, with both weeks' figures.
  EXPECT_EQ(page["items"][4]["tokens"], 12);
  EXPECT_EQ(page["items"][0]["cost_usd"], nullptr);
  EXPECT_EQ(page["items"][2]["title"], "Fix the Straße parser");
  for (const auto& row : page["items"]) EXPECT_TRUE(row["ended"].is_number_integer()) << row["id"];
}

TEST_F(SessionCommands, PagingSortingAndSearchAsOneTable) {
  struct Case {
    const char* why;
    Json args;
    std::int64_t total;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {"limit 0 counts as 1", {{"limit", 0}}, 5, {"s3"}},
      {"limit beyond 500 is capped, not refused", {{"limit", 1000}}, 5, {"s3", "s2", "s1", "s4", "s6"}},
      {"offset within", {{"limit", 2}, {"offset", 2}}, 5, {"s1", "s4"}},
      {"offset at the end", {{"offset", 5}}, 5, {}},
      {"offset far beyond", {{"offset", UINT64_MAX}, {"limit", UINT64_MAX}}, 5, {}},
      {"null arguments take the defaults",
       {{"query", nullptr}, {"sort", nullptr}, {"limit", nullptr}},
       5,
       {"s3", "s2", "s1", "s4", "s6"}},
      {"cost: null below every cost", {{"sort", "cost"}}, 5, {"s1", "s4", "s2", "s6", "s3"}},
      {"only exactly \"cost\" sorts by cost", {{"sort", "Cost"}}, 5, {"s3", "s2", "s1", "s4", "s6"}},
      {"an empty sort is by recency", {{"sort", ""}}, 5, {"s3", "s2", "s1", "s4", "s6"}},
      {"blank query lists everything", {{"query", " \t "}}, 5, {"s3", "s2", "s1", "s4", "s6"}},
      {"empty query lists everything", {{"query", ""}}, 5, {"s3", "s2", "s1", "s4", "s6"}},
      {"title, folded: ß is ss", {{"query", "STRASSE"}}, 1, {"s1"}},
      {"branch, any case", {{"query", "ärger"}}, 1, {"s2"}},
      {"project", {{"query", "DELTA"}}, 2, {"s4", "s6"}},
      {"model, the root's through its sub-agent", {{"query", "opus"}}, 2, {"s1", "s4"}},
      {"id", {{"query", "S6"}}, 1, {"s6"}},
      {"a sub-agent's title lists its group", {{"query", "agent search"}}, 1, {"s4"}},
      {"runs of white space are one space", {{"query", "agent \t  search"}}, 1, {"s4"}},
      {"the tool name is not searched", {{"query", "claude_code"}}, 0, {}},
      {"search, then sort, then page",
       {{"query", "delta"}, {"sort", "cost"}, {"limit", 1}, {"offset", 1}},
       2,
       {"s6"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const Json page = list(c.args);
    EXPECT_EQ(page["total"], c.total);
    EXPECT_EQ(ids(page), c.ids);
  }
}

TEST_F(SessionCommands, DetailOfARootAndOfASubagent) {
  const Json root = commands_.call("session_detail", Json{{"tool", "claude_code"}, {"id", "s4"}}).value();
  EXPECT_EQ(root["session"]["subagents"].size(), 1u);
  EXPECT_EQ(root["turns"], Json::array());  // the root has no file
  EXPECT_EQ(root["truncated"], false);

  const Json sub =
      commands_.call("session_detail", Json{{"tool", "claude_code"}, {"id", "s4:agent-1"}}).value();
  EXPECT_EQ(sub["session"]["id"], "s4:agent-1");
  EXPECT_EQ(sub["session"]["subagents"], Json::array());
  EXPECT_EQ(sub["session"]["title"], "Σ agent search");
  ASSERT_EQ(sub["turns"].size(), 1u);
  const Json want_turn = {{"at", ms("2026-03-09T10:00:00Z")},
                          {"kind", "user"},
                          {"text", "look for the parser"},
                          {"model", nullptr},
                          {"tool_name", nullptr},
                          {"tokens", nullptr},
                          {"cost_usd", nullptr}};
  EXPECT_EQ(sub["turns"][0], want_turn);
}

// The detail's head shows the row's tokens by kind beside its total, so the split must cover the
// same rows as `tokens` (the root with its sub-agents, all of their turns, not only those in the
// transcript), and hold the cache reads that the total leaves out.
TEST_F(SessionCommands, RowsCarryTheirTokensByKindOverTheWholeGroup) {
  const auto projects = home_ / "projects/-w-zeta";
  file("s9", projects / "s9.jsonl", user_line("one prompt of many"));
  store_.session("claude_code", "s9", "'2026-03-13T09:00:00Z'", "'2026-03-13T11:00:00Z'", "'zeta'");
  store_.quarter("claude_code", "s9", "2026-03-13T09:00:00Z", "claude-opus-4-5", 3, 10, 20, 1000, 5, 3);
  store_.quarter("claude_code", "s9", "2026-03-13T10:00:00Z", "claude-sonnet-4-5", 1, 1, 1, 50, 0, 0);
  store_.session("claude_code", "s9-sub", "NULL", "NULL", "NULL", "NULL", "'s9'");
  store_.quarter("claude_code", "s9-sub", "2026-03-13T09:15:00Z", "claude-opus-4-5", 2, 1, 2, 300, 0, 4);

  const Json group = {{"input", 12}, {"output", 23}, {"cache_read", 1350}, {"cache_write", 12}};
  const Json own_sub = {{"input", 1}, {"output", 2}, {"cache_read", 300}, {"cache_write", 4}};
  const Json detail = commands_.call("session_detail", Json{{"tool", "claude_code"}, {"id", "s9"}}).value();
  EXPECT_EQ(detail["session"].at("token_split"), group);
  EXPECT_EQ(detail["session"]["tokens"], 12 + 23 + 12);
  EXPECT_EQ(detail["session"]["subagents"][0].at("token_split"), own_sub);
  EXPECT_EQ(detail["turns"].size(), 1u);  // the transcript holds none of these counts

  const Json page = list({{"query", "zeta"}});
  ASSERT_EQ(ids(page), std::vector<std::string>{"s9"});
  EXPECT_EQ(page["items"][0].at("token_split"), group);

  const Json alone =
      commands_.call("session_detail", Json{{"tool", "claude_code"}, {"id", "s9-sub"}}).value();
  EXPECT_EQ(alone["session"].at("token_split"), own_sub);
}

TEST_F(SessionCommands, DetailOfAGoneFileAndOfOneOverTheTurnCap) {
  std::filesystem::remove(paths_["s1"]);
  const Json gone = commands_.call("session_detail", Json{{"tool", "claude_code"}, {"id", "s1"}}).value();
  EXPECT_EQ(gone["session"]["id"], "s1");
  EXPECT_EQ(gone["session"]["title"], nullptr);
  EXPECT_EQ(gone["turns"], Json::array());
  EXPECT_EQ(gone["truncated"], false);

  // s7's usage is old: the detail looks at all time.
  const Json capped = commands_.call("session_detail", Json{{"tool", "claude_code"}, {"id", "s7"}}).value();
  EXPECT_EQ(capped["turns"].size(), 2000u);
  EXPECT_EQ(capped["turns"][1999]["text"], "turn 1999");
  EXPECT_EQ(capped["truncated"], true);
}

// The page tells "this session's file is gone" from "this tool leaves no transcript" by this flag,
// so which tools are read turn by turn is decided here only.
TEST_F(SessionCommands, DetailSaysWhetherItsToolKeepsTranscripts) {
  store_.quarter("codex", "c1", "2026-03-10T10:00:00Z", "gpt-5.1-codex", 1, 10);
  store_.quarter("gemini_cli", "g1", "2026-03-10T10:00:00Z", "gemini-2.5-pro", 1, 10);
  std::filesystem::remove(paths_["s1"]);
  for (const auto& [tool, id, keeps] :
       {std::tuple{"claude_code", "s1", true}, std::tuple{"codex", "c1", true},
        std::tuple{"gemini_cli", "g1", false}}) {
    const Json detail = commands_.call("session_detail", Json{{"tool", tool}, {"id", id}}).value();
    EXPECT_EQ(detail["turns"], Json::array()) << tool;
    EXPECT_EQ(detail.value("keeps_transcripts", Json()), keeps) << tool;
  }
}

TEST_F(SessionCommands, DetailOfWhatIsNotHere) {
  for (const auto& [tool, id] :
       {std::pair{"claude_code", "nope"}, std::pair{"nope", "s1"}, std::pair{"codex", "s1"}}) {
    EXPECT_EQ(commands_.error_of("session_detail", Json{{"tool", tool}, {"id", id}}),
              "That session isn't on this computer.")
        << tool << " " << id;
  }
}

}  // namespace
}  // namespace vigil
