// One made-up home folder laid out the way every supported assistant lays out its files on Linux,
// scanned end to end: roots, candidates, every reader, accounts, re-aggregation, git pass, status.
// The expected numbers are worked out by hand from each format's rules, not taken from a run.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "base/sha256.hpp"
#include "base/time.hpp"
#include "collector/candidates.hpp"
#include "collector/readers/accounts.hpp"
#include "collector/root_candidates.hpp"
#include "collector/roots.hpp"
#include "collector/scan.hpp"
#include "collector/status.hpp"
#include "git_sandbox.hpp"
#include "platform/run_places.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace vigil {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The scan's "now": the look-back of 90 days reaches back to 2024-12-01T12:00:00Z.
const SysTime kNow = *parse_rfc3339("2025-03-01T12:00:00Z");

// Builds an RFC 3339 time on the scan's own day. For example, at("10:05:00") gives
// "2025-03-01T10:05:00Z", two hours before kNow and well inside the look-back.
std::string at(const char* hh_mm_ss) {
  return std::string("2025-03-01T") + hh_mm_ss + "Z";
}
// Converts an RFC 3339 string to Unix milliseconds. The formats that store epoch milliseconds get
// their times this way, so they line up with the at() strings used elsewhere: the OpenCode
// database and messages, the Copilot chat and the Cline-family ui_messages.
std::int64_t ms(const std::string& rfc3339) {
  return to_unix_ms(*parse_rfc3339(rfc3339));
}
// Produces JSON Lines text. Each item is dumped compactly on its own line, and every line ends
// with a newline, including the last.
std::string lines(std::initializer_list<json> items) {
  std::string out;
  for (const auto& j : items) out += j.dump() + "\n";
  return out;
}

// Encodes bytes as unpadded base64url, the form of each segment of the identity token. It uses
// OpenSSL's standard base64 encoder, then strips the padding and swaps the two alphabet
// characters.
std::string base64url(std::string_view bytes) {
  // EVP_EncodeBlock writes 4 characters per started 3-byte group plus a terminating NUL. For 26
  // bytes that is 4 * ((26 + 2) / 3) + 1 = 4 * 9 + 1 = 37 characters of room.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  // The returned count excludes the NUL, so resizing to it drops the terminator and keeps only
  // encoded text, padding included.
  out.resize(static_cast<std::size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  // The base64url alphabet uses '-' and '_' where standard base64 uses '+' and '/'. These two
  // replacements complete the conversion after the '=' padding is removed.
  std::replace(out.begin(), out.end(), '+', '-');
  std::replace(out.begin(), out.end(), '/', '_');
  return out;
}

// Sets one environment variable for the life of the object.
class EnvVar {
 public:
  // Copies any previous value before setenv runs. A pointer from getenv may be overwritten by a
  // later setenv, so it cannot be kept.
  EnvVar(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  // Restores the earlier value, or removes the variable if it had none. This keeps later tests
  // from seeing the sandbox's config folder.
  ~EnvVar() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // Copying is deleted so that no two objects ever restore the same variable.
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  // Only the pointer is stored, so the name must outlive the object. The string literal used here
  // does.
  const char* name_;
  // Empty means the variable was unset before, which is distinct from set to an empty string. The
  // destructor then unsets it instead of restoring a value.
  std::optional<std::string> old_;
};

// Holds one tool's sums over the usage_hourly columns. The defaulted == compares all seven fields,
// so EXPECT_EQ fails if any single column differs.
struct Totals {
  std::int64_t requests = 0, input = 0, output = 0, cache_read = 0, cw5 = 0, cw1h = 0, reasoning = 0;
  friend bool operator==(const Totals&, const Totals&) = default;
};
// Lets gtest print both sides of a failed Totals comparison, field by field.
std::ostream& operator<<(std::ostream& os, const Totals& t) {
  return os << "{req " << t.requests << ", in " << t.input << ", out " << t.output << ", cr " << t.cache_read
            << ", cw5 " << t.cw5 << ", cw1h " << t.cw1h << ", reas " << t.reasoning << "}";
}

// The auth.json pieces that must never reach the store.
const std::string kAccessToken = "made-up-access-token-0123456789";
// The refresh token is one of the strings the second test searches for in every stored cell.
const std::string kRefreshToken = "made-up-refresh-token-9876543210";
// Used as the identity token's third segment and searched for on its own among stored values.
const std::string kTokenSignature = "bWFkZS11cC1zaWduYXR1cmU";

// Members are built in declaration order. The git sandbox comes first (it supplies HOME), then
// XDG_CONFIG_HOME is pointed into it and home is taken from it. Only after all that does the
// constructor body write the files.
class ScanAllTools : public ::testing::Test {
 protected:
  test::GitSandbox git;  // HOME is its folder; the machine's git settings stay out
  // Points the config folder variable at the sandbox's .config, where the Code and Cursor files
  // below are written. It is restored when the fixture is destroyed.
  EnvVar xdg{"XDG_CONFIG_HOME", (git.dir() / ".config").string()};
  fs::path home = git.dir().path();
  // Keeps the store's data folder apart from the scanned home, so the store's own files never
  // appear among the candidates.
  test::TempDir data;
  // Kept after lay_out_home so the token test can search the store for it and for its middle
  // segment.
  std::string id_token;
  // Every source file written under home, in order. The constructor back-dates exactly these.
  std::vector<fs::path> written;

  // Writes the whole home first, then back-dates the files. Setting times before writing would be
  // undone by the writes themselves.
  ScanAllTools() {
    lay_out_home();
    // Every source file was last written an hour before "now", well within the look-back.
    for (const auto& p : written)
      fs::last_write_time(p, std::chrono::file_clock::from_sys(kNow - std::chrono::hours(1)));
  }

  // Writes one source file relative to home and records it for back-dating. Returns the full path.
  fs::path put(const fs::path& rel, const std::string& content) {
    const auto p = home / rel;
    test::write_file(p, content);
    written.push_back(p);
    return p;
  }

  // Creates the parent folders first, because SQLite creates the database file but not its
  // directories. The Database object closes when the function returns.
  static void make_db(const fs::path& p, const char* schema) {
    fs::create_directories(p.parent_path());
    SQLite::Database db(p.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec(schema);
  }

  // Writes an OpenCode-shaped message database at rel. Each row is an id, a session, an RFC 3339
  // time and the message JSON, stored as text.
  void opencode_db(const fs::path& rel,
                   const std::vector<std::tuple<std::string, std::string, std::string, json>>& rows) {
    const auto p = home / rel;
    make_db(
        p,
        "CREATE TABLE message (id TEXT PRIMARY KEY, session_id TEXT NOT NULL, time_created INTEGER NOT NULL,"
        " time_updated INTEGER NOT NULL, data TEXT NOT NULL)");
    SQLite::Database db(p.string(), SQLite::OPEN_READWRITE);
    // ?3 appears twice, so time_created and time_updated always get the same milliseconds.
    SQLite::Statement ins(db, "INSERT INTO message VALUES (?1, ?2, ?3, ?3, ?4)");
    for (const auto& [id, session, time, message] : rows) {
      // Resets the single prepared statement before rebinding, so one statement inserts every row.
      ins.reset();
      ins.bind(1, id);
      ins.bind(2, session);
      ins.bind(3, ms(time));
      ins.bind(4, message.dump());
      ins.exec();
    }
    // Records the database file so it is back-dated like the other sources.
    written.push_back(p);
  }

  // Builds an assistant message as OpenCode stores it. The created time is in milliseconds, and
  // the given tokens object is passed through unchanged.
  static json opencode_message(const std::string& time, const std::string& model, const std::string& provider,
                               const json& tokens) {
    return {{"role", "assistant"},    {"time", {{"created", ms(time)}}},     {"modelID", model},
            {"providerID", provider}, {"path", {{"cwd", "/home/dev/site"}}}, {"tokens", tokens}};
  }

  // Builds a Cline-family "api_req_started" entry. Its text field holds the token counts as a JSON
  // string inside the JSON. A partial entry stands for a request still streaming, and the expected
  // totals count nothing from it.
  static json ui_request(const std::string& time, const json& tokens, bool partial = false) {
    json m = {{"ts", ms(time)},
              {"type", "say"},
              {"say", "api_req_started"},
              {"text", tokens.dump()},
              {"modelInfo", {{"modelId", "claude-sonnet-4"}, {"providerId", "anthropic"}}}};
    if (partial) m["partial"] = true;
    return m;
  }

  void lay_out_home() {
    // A real repository with an identity and one commit made while the Claude Code session ran.
    const auto repo = git.init("proj", "dev@git.example");
    // The remote URL is what the session test expects back as "github.com/dev/proj", without
    // scheme or suffix.
    git.run(repo, {"remote", "add", "origin", "https://github.com/dev/proj.git"});
    // The commit at 10:05 falls between the transcript's first entry at 10:00 and its last at
    // 10:02:30. The test expects it tied to that session with one added line.
    git.commit(repo, "main.c", "int main(void) { return 0; }\n", "dev@git.example", at("10:05:00"));

    // Claude Code: a transcript, its account file beside the configuration folder.
    const auto assistant = [](const std::string& ts, const std::string& msg, const std::string& req,
                              const json& usage) {
      // The uuid joins message id and timestamp. Two entries for the same response therefore
      // differ in uuid but share message id and requestId.
      return json{{"type", "assistant"},
                  {"uuid", "u-" + msg + "-" + ts},
                  {"timestamp", ts},
                  {"requestId", req},
                  {"message",
                   {{"id", msg},
                    {"role", "assistant"},
                    {"model", "claude-sonnet-4-5"},
                    {"usage", usage},
                    {"content", json::array({{{"type", "text"}, {"text", "done"}}})}}}};
    };
    // The 300 cache-creation tokens are split 100 five-minute and 200 one-hour, which the expected
    // totals carry as cw5 100 and cw1h 200.
    json split = {
        {"input_tokens", 100},
        {"output_tokens", 50},
        {"cache_read_input_tokens", 1000},
        {"cache_creation_input_tokens", 300},
        {"service_tier", "standard"},
        {"cache_creation", {{"ephemeral_5m_input_tokens", 100}, {"ephemeral_1h_input_tokens", 200}}}};
    // Has no cache_creation breakdown, so its 40 cache-creation tokens are expected under cw5.
    json plain = {{"input_tokens", 10},
                  {"output_tokens", 5},
                  {"cache_read_input_tokens", 0},
                  {"cache_creation_input_tokens", 40},
                  {"service_tier", "standard"}};
    // The same response written again with a larger output. Only this final entry counts: output
    // 50 + 7 = 57, input 100 + 10 = 110, two requests.
    json plain_final = plain;
    plain_final["output_tokens"] = 7;
    // The file name without its extension is the session id that the commits test expects,
    // "0f1e2d3c-claude-1". The 2024-11-01 entry lies before the 2024-12-01 look-back.
    put(".claude/projects/-home-dev-proj/0f1e2d3c-claude-1.jsonl",
        lines({{{"type", "user"},
                {"uuid", "u-1"},
                {"timestamp", at("10:00:00")},
                {"cwd", repo.string()},
                {"version", "2.0.1"},
                {"gitBranch", "main"},
                {"entrypoint", "cli"},
                {"message", {{"role", "user"}, {"content", "add a main function"}}}},
               assistant("2024-11-01T09:00:00Z", "msg_old", "req_old",
                         {{"input_tokens", 9999}, {"output_tokens", 9999}}),  // before the look-back
               assistant(at("10:01:00"), "msg_1", "req_1", split),
               assistant(at("10:02:00"), "msg_2", "req_2", plain),
               assistant(at("10:02:30"), "msg_2", "req_2", plain_final)}));  // the same response, final
    // Sits beside the .claude folder. Its oauthAccount becomes the claude_code account row, whose
    // reference is the SHA-256 of "claude_code|acc-claude-1".
    put(".claude.json", json{{"numStartups", 3},
                             {"oauthAccount",
                              {{"emailAddress", "dev@example.com"},
                               {"accountUuid", "acc-claude-1"},
                               {"organizationUuid", "org-claude-1"},
                               {"billingType", "stripe_subscription"}}}}
                            .dump());

    // Codex: a rollout and auth.json with a made-up, unsigned identity token.
    const auto token_count = [](const std::string& ts, const json& last, const json& total) {
      // One Codex token_count event, carrying both the last request's usage and the running total.
      return json{
          {"timestamp", ts},
          {"type", "event_msg"},
          {"payload",
           {{"type", "token_count"}, {"info", {{"last_token_usage", last}, {"total_token_usage", total}}}}}};
    };
    // Arguments in order: input, cached input, output, reasoning, total.
    const auto usage = [](int in, int cached, int out, int reasoning, int total) {
      return json{{"input_tokens", in},
                  {"cached_input_tokens", cached},
                  {"output_tokens", out},
                  {"reasoning_output_tokens", reasoning},
                  {"total_tokens", total}};
    };
    // Expected: first event gives in 1000 - 200 = 800, cr 200, out 300, reas 100. Second gives
    // cached 600 clamped to 500, so in 0, cr 500, out 50, and reasoning 80 capped at 50. The third
    // repeats the total. Sums: 2 requests, in 800, out 350, cr 700, reas 150.
    put(".codex/sessions/2025/03/01/rollout-2025-03-01T10-10-00-c0dex-1.jsonl",
        lines(
            {{{"timestamp", at("10:10:00")},
              {"type", "session_meta"},
              {"payload",
               {{"id", "c0dex-1"},
                {"timestamp", at("10:10:00")},
                {"cwd", "/home/dev/api"},
                {"originator", "codex_cli_rs"},
                {"cli_version", "0.40.0"},
                {"model_provider", "openai"}}}},
             {{"timestamp", at("10:10:01")},
              {"type", "turn_context"},
              {"payload", {{"model", "gpt-5-codex"}}}},
             token_count(at("10:11:00"), usage(1000, 200, 300, 100, 1300), usage(1000, 200, 300, 100, 1300)),
             // Cached above input: the cache read is clamped to the input.
             token_count(at("10:12:00"), usage(500, 600, 50, 80, 550), usage(1500, 800, 350, 180, 1850)),
             // The same total again: a repeated event, no request.
             token_count(at("10:12:01"), usage(500, 600, 50, 80, 550), usage(1500, 800, 350, 180, 1850))}));
    // The nested claims supply the Codex account id, plan and workspace. The account test expects
    // exactly these, under the email given here.
    const json claims = {{"email", "dev@example.com"},
                         {"email_verified", true},
                         {std::string(kOpenAiAuthClaims),
                          {{"chatgpt_account_id", "acct-codex-1"},
                           {"chatgpt_plan_type", "plus"},
                           {"chatgpt_workspace_id", "ws-codex-1"}}}};
    // Three dot-separated segments: a header naming no algorithm, the claims, and a signature that
    // signs nothing. The claims still reach the account row.
    id_token =
        base64url(R"({"alg":"none","typ":"JWT"})") + "." + base64url(claims.dump()) + "." + kTokenSignature;
    // Besides the identity token, this file holds the access and refresh tokens. The second test
    // requires that none of them appear in any stored cell.
    put(".codex/auth.json", json{{"OPENAI_API_KEY", nullptr},
                                 {"tokens",
                                  {{"id_token", id_token},
                                   {"access_token", kAccessToken},
                                   {"refresh_token", kRefreshToken},
                                   {"account_id", "acct-codex-1"}}},
                                 {"last_refresh", "2025-03-01T09:00:00Z"}}
                                .dump(2));

    // Copilot Chat in VS Code (no tokens, activity only) and the Copilot CLI's event log.
    put(".config/Code/User/workspaceStorage/5a1b2c3d/workspace.json",
        json{{"folder", "file:///home/dev/web%20app"}}.dump());
    // Two chat requests without token counts. They add activity but no usage; Copilot's one
    // request comes from the CLI log. The workspace folder URI is expected decoded to
    // "/home/dev/web app", with entrypoint "vscode".
    put(".config/Code/User/workspaceStorage/5a1b2c3d/chatSessions/7d6c5b4a.json",
        json{{"version", 3},
             {"sessionId", "copilot-chat-1"},
             {"creationDate", ms(at("10:20:00"))},
             {"requests", json::array({{{"requestId", "r1"}, {"timestamp", ms(at("10:20:05"))}},
                                       {{"requestId", "r2"}, {"timestamp", ms(at("10:21:00"))}}})}}
            .dump());
    // Expected from ev-2: input 1000 - 800 - 100 = 100, cr 800, cw5 100, out 200, reas 50. The two
    // Copilot sources give two files and two sessions.
    put(".copilot/session-state/cli-sess-1/events.jsonl",
        lines({{{"type", "session.start"},
                {"id", "ev-1"},
                {"timestamp", at("10:22:00")},
                {"data", {{"context", {{"cwd", "/home/dev/cli"}}}}}},
               {{"type", "session.usage_record"},
                {"id", "ev-2"},
                {"timestamp", at("10:23:00")},
                {"data",
                 {{"usage",
                   {{"model", "gpt-4.1"},
                    {"inputTokens", 1000},
                    {"outputTokens", 200},
                    {"cacheReadTokens", 800},
                    {"cacheWriteTokens", 100},
                    {"reasoningTokens", 50}}}}}},
               // No model: the sink drops it.
               {{"type", "session.usage_record"},
                {"id", "ev-3"},
                {"timestamp", at("10:24:00")},
                {"data", {{"usage", {{"inputTokens", 70}, {"outputTokens", 7}}}}}}}));

    // Gemini CLI: one chat as a whole JSON file, one as JSON Lines.
    put(".gemini/tmp/9f8e7d6c/chats/session-2025-03-01T10-30-gem1.json",
        json{{"sessionId", "gem-1"},
             {"projectHash", "9f8e7d6c"},
             {"startTime", at("10:30:00")},
             {"messages",
              json::array(
                  {{{"id", "m1"}, {"timestamp", at("10:30:01")}, {"type", "user"}, {"content", "hi"}},
                   {{"id", "m2"},
                    {"timestamp", at("10:30:09")},
                    {"type", "gemini"},
                    {"model", "gemini-2.5-pro"},
                    {"tokens",
                     {{"input", 100}, {"cached", 150}, {"output", 30}, {"thoughts", 10}, {"tool", 20}}}}})}}
            .dump());
    // The whole-file chat gives in 100 - 100 + 20 = 20 (cached capped at input, tool tokens
    // added), cr 100, out 30 + 10 = 40, reas 10. This file's a1 gives in 500, out 60. The $patch
    // line's 99999 is absent from the expected 520.
    put(".gemini/tmp/9f8e7d6c/chats/session-2025-03-01T10-40-gem2.jsonl",
        lines({{{"sessionId", "gem-2"}, {"startTime", at("10:40:00")}, {"kind", "main"}},
               {{"id", "a1"},
                {"timestamp", at("10:40:05")},
                {"type", "gemini"},
                {"model", "gemini-2.5-flash"},
                {"tokens", {{"input", 500}, {"cached", 0}, {"output", 60}, {"thoughts", 0}}}},
               {{"id", "a1"}, {"$patch", {{"tokens", {{"input", 99999}}}}}}}));

    // Qwen Code.
    const auto qwen = [](const std::string& ts, const std::string& uuid, const json& meta) {
      // An assistant line of a Qwen Code chat. The usage metadata object is passed in unchanged.
      return json{{"uuid", uuid},        {"sessionId", "qwen-1"},       {"timestamp", ts},
                  {"type", "assistant"}, {"cwd", "/home/dev/q"},        {"gitBranch", "dev"},
                  {"version", "0.0.14"}, {"model", "qwen3-coder-plus"}, {"usageMetadata", meta}};
    };
    // First: in 1000 - 400 = 600, cr 400, out 1250 - 1000 = 250, reas 50. Second: in 300, out 40 +
    // 10 = 50, reas 10. Sums: in 900, out 300, cr 400, reas 60.
    put(".qwen/projects/-home-dev-q/chats/qwen-1.jsonl",
        lines({{{"uuid", "q0"}, {"sessionId", "qwen-1"}, {"timestamp", at("10:50:00")}, {"type", "user"}},
               qwen(at("10:50:10"), "q1",
                    {{"promptTokenCount", 1000},
                     {"cachedContentTokenCount", 400},
                     {"candidatesTokenCount", 200},
                     {"thoughtsTokenCount", 50},
                     {"totalTokenCount", 1250}}),
               // A total not above the prompt: the output is candidates + thoughts.
               qwen(at("10:51:00"), "q2",
                    {{"promptTokenCount", 300},
                     {"candidatesTokenCount", 40},
                     {"thoughtsTokenCount", 10},
                     {"totalTokenCount", 300}})}));

    // OpenCode: a message file and the database; Kilo's command-line tool: its database.
    json oc_file = opencode_message(
        at("11:00:00"), "claude-sonnet-4", "anthropic",
        {{"input", 200}, {"output", 10}, {"reasoning", 5}, {"cache", {{"read", 300}, {"write", 40}}}});
    // The file form carries its own id and session, which the database form keeps in columns
    // instead.
    oc_file["id"] = "msg_oc1";
    oc_file["sessionID"] = "ses_oc1";
    // The folder below message is the session id and the file name is the message id.
    put(".local/share/opencode/storage/message/ses_oc1/msg_oc1.json", oc_file.dump());
    // msg_db1 adds in 50 and out 20. msg_db0 is dated 2024-10-01, before the look-back, so its
    // 7777s are absent from the expected sums.
    opencode_db(
        ".local/share/opencode/opencode.db",
        {{"msg_db1", "ses_oc2", at("11:05:00"),
          opencode_message(
              at("11:05:00"), "gpt-5", "openai",
              {{"input", 50}, {"output", 20}, {"reasoning", 0}, {"cache", {{"read", 0}, {"write", 0}}}})},
         {"msg_db0", "ses_oc2", "2024-10-01T00:00:00Z",  // before the look-back
          opencode_message("2024-10-01T00:00:00Z", "gpt-5", "openai", {{"input", 7777}, {"output", 7777}})}});
    // Same schema as OpenCode, counted under kilo_code together with the extension task: in 40 +
    // 70 = 110, out 50 + 30 = 80, cr 60.
    opencode_db(".local/share/kilo/kilo.db",
                {{"msg_k1", "kses_1", at("11:10:00"),
                  opencode_message(at("11:10:00"), "kilo-auto", "kilo", {{"input", 70}, {"output", 30}})}});

    // Cline, Roo Code and Kilo Code tasks under VS Code's globalStorage.
    put(".config/Code/User/globalStorage/saoudrizwan.claude-dev/tasks/1740823200000/ui_messages.json",
        json::array(
            {{{"ts", ms(at("11:20:00"))}, {"type", "say"}, {"say", "text"}, {"text", "fix it"}},
             ui_request(at("11:20:05"),
                        {{"tokensIn", 10}, {"tokensOut", 200}, {"cacheReads", 5000}, {"cacheWrites", 700}}),
             ui_request(at("11:20:30"), {{"tokensIn", 999}, {"tokensOut", 999}}, true)})  // streaming
            .dump());
    // One finished request: in 20, out 30.
    put(".config/Code/User/globalStorage/rooveterinaryinc.roo-cline/tasks/roo-task-1/ui_messages.json",
        json::array({ui_request(at("11:25:00"), {{"tokensIn", 20}, {"tokensOut", 30}})}).dump());
    // One finished request: in 40, out 50, cr 60.
    put(".config/Code/User/globalStorage/kilocode.kilo-code/tasks/kilo-task-1/ui_messages.json",
        json::array({ui_request(at("11:30:00"), {{"tokensIn", 40}, {"tokensOut", 50}, {"cacheReads", 60}})})
            .dump());

    // Amp.
    put(".local/share/amp/threads/T-amp-1.json",
        json{{"v", 5},
             {"id", "T-amp-1"},
             {"messages",
              json::array({{{"role", "user"}, {"messageId", 0}},
                           {{"role", "assistant"},
                            {"messageId", 1},
                            {"usage",
                             {{"model", "claude-sonnet-4"},
                              {"timestamp", at("11:40:00")},
                              {"inputTokens", 12},
                              {"outputTokens", 34},
                              {"cacheReadInputTokens", 56},
                              {"cacheCreationInputTokens", 78}}}},
                           {{"role", "assistant"},
                            {"messageId", 2},
                            {"usage", {{"model", "claude-sonnet-4"}, {"timestamp", at("11:41:00")}}}}})}}
            .dump());

    // Cursor: only its signed-in account, in the editor's key-value database.
    const auto vscdb = home / ".config/Cursor/User/globalStorage/state.vscdb";
    // A key-value table in which a repeated key replaces the earlier row.
    make_db(vscdb, "CREATE TABLE ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB)");
    SQLite::Database cursor(vscdb.string(), SQLite::OPEN_READWRITE);
    cursor.exec(R"(INSERT INTO ItemTable VALUES ('cursorAuth/cachedEmail', ' "dev@cursor.example" '),
                   ('cursorAuth/stripeMembershipType', 'pro'))");

    // Windsurf and Kiro are only detected.
    put(".codeium/windsurf/memories/global_rules.md", "be brief\n");
    // Detected only. Expected: no files, no sessions, zero totals.
    put(".kiro/settings/mcp.json", "{}");
  }

  // Builds the tool roots from home alone. The by_tool table comes from home and its .config, with
  // a lookup that returns nothing for every name.
  ToolRoots roots() const {
    ToolRoots r = tool_homes(home, std::nullopt, std::nullopt);
    r.by_tool = tool_root_table(home, home / ".config", [](std::string_view) { return std::nullopt; });
    return r;
  }

  // Uses the fixture's data folder, so repeated calls reopen the same store.
  Collector open() { return open(data.path()); }
  // Throws on a failed open so the test stops with the store's message. The git path is set to the
  // sandbox's git before the collector is handed back.
  Collector open(const fs::path& data_dir) {
    CollectorConfig config;
    config.data_dir = data_dir;
    config.roots = roots();
    auto c = open_store(config);
    if (!c) throw std::runtime_error(c.error().message);
    c->git_path = GitLocation{true, git.git()};
    return std::move(*c);
  }

  // Scans until nothing is left; gives the last summary.
  static ScanSummary scan_all(Collector& c) {
    // Real steady time, but a wall clock fixed at kNow, so the look-back always starts at
    // 2024-12-01 whatever the day the test runs.
    const ScanClocks clocks{steady_now, [] { return kNow; }};
    // A scan may stop early and set more. Twenty rounds is the limit before the test throws
    // instead of looping.
    for (int i = 0; i < 20; ++i) {
      auto s = scan(c, clocks);
      if (!s) throw std::runtime_error(s.error().message);
      if (!s->more) return *s;
    }
    throw std::runtime_error("scan kept reporting more work");
  }

  // COALESCE turns the sums of a tool with no rows into zeros, matching the empty Totals expected
  // for Cursor, Windsurf and Kiro.
  static Totals totals(Collector& c, std::string_view tool) {
    SQLite::Statement q(c.db(),
                        "SELECT COALESCE(SUM(requests),0),COALESCE(SUM(input),0),COALESCE(SUM(output),0),"
                        "COALESCE(SUM(cache_read),0),COALESCE(SUM(cw5),0),COALESCE(SUM(cw1h),0),"
                        "COALESCE(SUM(reasoning),0) FROM usage_hourly WHERE tool=?1");
    q.bind(1, std::string(tool));
    q.executeStep();
    return {q.getColumn(0).getInt64(), q.getColumn(1).getInt64(), q.getColumn(2).getInt64(),
            q.getColumn(3).getInt64(), q.getColumn(4).getInt64(), q.getColumn(5).getInt64(),
            q.getColumn(6).getInt64()};
  }

  // Lists table names in name order.
  static std::vector<std::string> tables(Collector& c) {
    std::vector<std::string> names;
    SQLite::Statement q(c.db(), "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name");
    while (q.executeStep()) names.push_back(q.getColumn(0).getString());
    return names;
  }

  // Every row of every table, as sorted text.
  static std::vector<std::string> snapshot(Collector& c) {
    std::vector<std::string> rows;
    for (const auto& table : tables(c)) {
      // Quotes the table name as an identifier.
      SQLite::Statement q(c.db(), "SELECT * FROM \"" + table + "\"");
      while (q.executeStep()) {
        std::string row = table;
        for (int i = 0; i < q.getColumnCount(); ++i) {
          // NULL prints as "-" so it differs from an empty string in the snapshot.
          row += q.getColumn(i).isNull() ? std::string("|-") : "|" + q.getColumn(i).getString();
        }
        rows.push_back(row);
      }
    }
    // Sorting removes any dependence on SQLite's row order, so two snapshots compare by content
    // alone.
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  // Returns one text row per account, with missing fields shown as "-". It is a set so row order
  // does not matter.
  static std::set<std::string> accounts(Collector& c) {
    std::set<std::string> rows;
    SQLite::Statement q(c.db(),
                        "SELECT tool,acct_tool,IFNULL(email,'-'),IFNULL(account_id,'-'),IFNULL(org_id,'-'),"
                        "IFNULL(plan,'-'),account_ref,version FROM accounts");
    while (q.executeStep()) {
      std::string row;
      for (int i = 0; i < q.getColumnCount(); ++i) row += (i ? "|" : "") + q.getColumn(i).getString();
      rows.insert(row);
    }
    return rows;
  }
};

// One tool's expected status line, in the same order as the collector's status list.
struct Expected {
  Tool tool;
  std::uint32_t files;
  std::int64_t sessions;
  Totals totals;
};

// Worked out from the files above, tool by tool:
// claude_code: msg_1 in 100 out 50 cr 1000, split cw5 100 cw1h 200; msg_2 kept once with its final
//   output 7 and unsplit cw5 40; msg_old lies before the look-back.
// codex: in 1000-200, cr 200, out 300, reas 100; then cached 600 clamped to 500: in 0, cr 500,
//   out 50, reas 80 capped to 50; the repeated total adds nothing.
// copilot: 1000-800-100 = 100 in, cr 800, cw5 100, out 200, reas 50; the chat has no tokens.
// gemini_cli: 100-100+20 = 20 in, cr 100, out 30+10, reas 10; then in 500, out 60.
// qwen_code: 1000-400 in, cr 400, out 1250-1000, reas 50; then in 300, out 40+10, reas 10.
// opencode: in 200, out 10+5, reas 5, cr 300, cw5 40; then in 50, out 20 (the 2024 row is out).
// cline: in 10, out 200, cr 5000, cw5 700 (the streaming request gives nothing).
// kilo_code: the task's in 40, out 50, cr 60 and the Kilo database's in 70, out 30.
// amp: in 12, out 34, cr 56, cw5 78; the message without counts gives nothing.
const std::vector<Expected> kExpected = {
    {Tool::claude_code, 1, 1, {2, 110, 57, 1000, 140, 200, 0}},
    {Tool::codex, 1, 1, {2, 800, 350, 700, 0, 0, 150}},
    {Tool::cursor, 0, 0, {}},
    {Tool::copilot, 2, 2, {1, 100, 200, 800, 100, 0, 50}},
    {Tool::gemini_cli, 2, 2, {2, 520, 100, 100, 0, 0, 10}},
    {Tool::qwen_code, 1, 1, {2, 900, 300, 400, 0, 0, 60}},
    {Tool::opencode, 2, 2, {2, 250, 35, 300, 40, 0, 5}},
    {Tool::cline, 1, 1, {1, 10, 200, 5000, 700, 0, 0}},
    {Tool::roo_code, 1, 1, {1, 20, 30, 0, 0, 0, 0}},
    {Tool::kilo_code, 2, 2, {2, 110, 80, 60, 0, 0, 0}},
    {Tool::amp, 1, 1, {1, 12, 34, 56, 78, 0, 0}},
    {Tool::windsurf, 0, 0, {}},
    {Tool::kiro, 0, 0, {}},
};

// Scans everything, checks every tool's status against kExpected, then rescans and requires the
// store unchanged.
TEST_F(ScanAllTools, EveryToolsSessionsTokensAndStatusAndARescanChangesNothing) {
  Collector c = open();
  const ScanSummary first = scan_all(c);
  EXPECT_EQ(first.files_failed, 0u);

  const CollectorStatus status = collector_status(c);
  // The loop compares by index, so status.tools must list the tools in exactly kExpected's order.
  ASSERT_EQ(status.tools.size(), kExpected.size());
  for (std::size_t i = 0; i < kExpected.size(); ++i) {
    const auto& want = kExpected[i];
    const auto& got = status.tools[i];
    SCOPED_TRACE(std::string(tool_as_str(want.tool)));
    EXPECT_EQ(got.tool, want.tool);
    // Every tool counts as detected, including the three with no files.
    EXPECT_TRUE(got.detected);
    EXPECT_EQ(got.last_error, std::nullopt);
    EXPECT_EQ(got.files_total, want.files);
    EXPECT_EQ(got.files_done, want.files);
    EXPECT_EQ(got.files_failed, 0u);
    EXPECT_EQ(got.sessions, want.sessions);
    EXPECT_EQ(totals(c, tool_as_str(want.tool)), want.totals);
  }
  // The first entry is Claude Code, and its root is the .claude folder under home.
  EXPECT_EQ(status.tools[0].root, home / ".claude");

  // A few session facts that only the end-to-end path joins up.
  const auto text = [&](const std::string& sql) { return c.db().execAndGet(sql).getString(); };
  const auto repo = (home / "proj").string();
  // Joins the transcript's cwd and branch with the repository's name and remote from the git pass.
  EXPECT_EQ(
      text("SELECT cwd||'|'||name||'|'||remote||'|'||git_branch FROM sessions WHERE tool='claude_code'"),
      repo + "|proj|github.com/dev/proj|main");
  EXPECT_EQ(text("SELECT account_ref FROM sessions WHERE tool='claude_code'"),
            sha256_hex("claude_code|acc-claude-1"));
  // The commit is tied to the Claude Code session by time. "1" is its one added line.
  EXPECT_EQ(text("SELECT session_id||'|'||additions FROM commits"), "0f1e2d3c-claude-1|1");
  EXPECT_EQ(text("SELECT cwd||'|'||entrypoint FROM sessions WHERE session_id='copilot-chat-1'"),
            "/home/dev/web app|vscode");
  // The streaming request at 11:20:30 gives no tokens but still sets the session's last activity.
  // Its start is the first message at 11:20:00.
  EXPECT_EQ(text("SELECT started_at||'|'||last_activity_at FROM sessions WHERE tool='cline'"),
            "2025-03-01T11:20:00.000Z|2025-03-01T11:20:30.000Z");

  // Captures every row of every table before the rescan.
  const auto before = snapshot(c);
  const ScanSummary again = scan_all(c);
  // With the files unchanged since the first scan, the second reads no bytes, produces no records
  // and changes no hourly rows.
  EXPECT_EQ(again.bytes_read, 0u);
  EXPECT_EQ(again.records, 0u);
  EXPECT_EQ(again.hourly_rows_changed, 0u);
  EXPECT_EQ(again.files_done, again.files_total);
  EXPECT_EQ(again.files_total, first.files_total);
  // The rescan leaves the store's contents identical, row for row.
  EXPECT_EQ(snapshot(c), before);
}

// Checks the account rows after a first scan and after reopening the same store, then searches
// every stored cell for the token texts.
TEST_F(ScanAllTools, AccountsKeepTheirReferencesAndNoTokenTextIsStored) {
  // The git identity comes from the commit inside the Claude Code session, so it is listed under
  // claude_code with acct_tool git. Each row ends with version 1.
  const std::set<std::string> expected = {
      "claude_code|claude_code|dev@example.com|acc-claude-1|org-claude-1|stripe_subscription|" +
          sha256_hex("claude_code|acc-claude-1") + "|1",
      "claude_code|git|dev@git.example|-|-|-|" + sha256_hex("git|dev@git.example") + "|1",
      "codex|codex|dev@example.com|acct-codex-1|ws-codex-1|plus|" + sha256_hex("codex|acct-codex-1") + "|1",
      "cursor|cursor|dev@cursor.example|-|-|pro|" + sha256_hex("cursor|dev@cursor.example") + "|1",
  };
  {
    Collector c = open();
    scan_all(c);
    EXPECT_EQ(accounts(c), expected);
  }
  // open() reuses the same data folder, so this is the first store reopened and scanned again. The
  // versions must still be 1.
  Collector reopened = open();
  scan_all(reopened);
  EXPECT_EQ(accounts(reopened), expected);

  // The identity token's middle segment, between its first and last dots.
  const std::string payload =
      id_token.substr(id_token.find('.') + 1, id_token.rfind('.') - id_token.find('.') - 1);
  for (const auto& table : tables(reopened)) {
    SQLite::Statement q(reopened.db(), "SELECT * FROM \"" + table + "\"");
    while (q.executeStep()) {
      for (int i = 0; i < q.getColumnCount(); ++i) {
        const std::string value = q.getColumn(i).getString();
        // Each cell is checked for the whole identity token, its claims segment, its signature and
        // the two other tokens.
        for (const auto& secret : {id_token, payload, kTokenSignature, kAccessToken, kRefreshToken}) {
          EXPECT_EQ(value.find(secret), std::string::npos) << table << "." << q.getColumnName(i);
        }
      }
    }
  }
}

// Below every transcript folder the code lists (the places the start judges as the ones Vigil
// reads sessions from), as this home fills it: a subfolder that anyone may write, holding a session
// file of another user's, gives the store nothing of it. The store holds what it holds without that
// file, while the same file as the user's own gives something. A place whose files all lie in the
// folder itself has no such subfolder to judge: another user's file gets there only through the
// folder being open to them, which stops the start (every_place_test.cpp).
TEST_F(ScanAllTools, AnotherUsersSessionBelowEveryTranscriptFolderIsNeverRecorded) {
  // Giving a file to another uid needs chown, which only root may do here.
  if (::geteuid() != 0) GTEST_SKIP() << "a file of another user's needs root to make";
  // Any uid other than root's works. The file only has to belong to someone else.
  constexpr uid_t kOther = 12345;
  // HOME points at the sandbox, and each override variable is listed with an empty value, so the
  // places come from this home's layout.
  std::vector<std::pair<std::string, std::string>> vars = {{"HOME", home.string()}};
  for (const char* variable : {"CLAUDE_CONFIG_DIR", "CODEX_HOME", "GEMINI_CLI_HOME", "QWEN_HOME",
                               "COPILOT_HOME", "KILO_DATA_DIR", "OPENCODE_DB", "XDG_DATA_HOME"})
    vars.emplace_back(variable, "");
  const test::ScopedEnv env(vars);
  // The run's own list holds Claude Code's folders; the collector's, every other tool's.
  std::vector<platform::RunPlace> places = session_places();
  // Adds the places the run lists that are marked as holding records.
  for (auto& place : platform::run_places("com.harborlume.vigil")) {
    if (place.stake == platform::Stake::records) places.push_back(std::move(place));
  }

  // Scans a fresh store in a new temporary folder. Each call's snapshot depends only on the files
  // as they are at that moment.
  const auto store_after = [&] {
    test::TempDir dir;
    Collector c = open(dir.path());
    scan_all(c);
    return snapshot(c);
  };
  // The files the scan would read, each with its tool and path.
  const auto candidates = find_candidates(roots(), 0);
  std::set<Tool> judged;
  std::set<std::string> without_subfolder;
  for (const auto& place : places) {
    // Only places that exist as folders in this home are judged.
    if (!place.folder || !fs::is_directory(place.path)) continue;
    SCOPED_TRACE(std::string(place.role) + " " + place.path.string());
    // Picks a candidate whose folder lies strictly below the place. For example, a place
    // ".claude/projects" and a file in ".claude/projects/-home-dev-proj" give rest
    // "-home-dev-proj", so it counts. Amp's thread file sits in the place itself, so rest is "."
    // and it is skipped.
    const auto below = std::find_if(candidates.begin(), candidates.end(), [&](const Candidate& c) {
      const fs::path folder = fs::path(c.path).parent_path();
      const auto rest = folder.lexically_relative(place.path);
      return !rest.empty() && rest != "." && *rest.begin() != "..";
    });
    if (below == candidates.end()) {
      // Places with no candidate below them are collected to be named in the final check.
      without_subfolder.insert(place.path.lexically_relative(home).string());
      continue;
    }
    const fs::path file = below->path;
    const fs::path subfolder = file.parent_path();
    // Baseline: the store with the file as root's own.
    const auto all = store_after();

    // Gives the file to the other uid and opens its folder to writing by anyone.
    ASSERT_EQ(::chown(file.c_str(), kOther, kOther), 0);
    fs::permissions(subfolder, fs::perms(0777));
    const auto theirs = store_after();
    // Puts owner and mode back before the next place is judged, so each place starts from the same
    // home.
    ASSERT_EQ(::chown(file.c_str(), 0, 0), 0);
    fs::permissions(subfolder, fs::perms(0755));

    // Moves the file outside every scanned folder to get the store without it. It is then moved
    // back.
    const fs::path aside = home / "aside";
    fs::rename(file, aside);
    const auto without = store_after();
    fs::rename(aside, file);

    // The file has to contribute something. Otherwise "theirs equals without" would prove nothing.
    EXPECT_NE(all, without) << file << " gives nothing even as the user's own";
    // Another user's file must leave the store exactly as if the file were absent.
    EXPECT_EQ(theirs, without) << file << " as another user's";
    judged.insert(below->tool);
  }
  // Each of these nine tools was judged through at least one place.
  EXPECT_EQ(judged,
            (std::set<Tool>{Tool::claude_code, Tool::codex, Tool::copilot, Tool::gemini_cli, Tool::qwen_code,
                            Tool::opencode, Tool::cline, Tool::roo_code, Tool::kilo_code}));
  // Amp's threads and the Kilo command-line tool's database lie in the folder itself; Cursor,
  // Windsurf and Kiro give no sessions.
  EXPECT_EQ(without_subfolder, (std::set<std::string>{".local/share/amp/threads", ".local/share/kilo",
                                                      ".config/Cursor", ".codeium/windsurf", ".kiro"}));
}

}  // namespace
}  // namespace vigil
