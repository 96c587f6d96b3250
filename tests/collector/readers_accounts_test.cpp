#include "collector/readers/accounts.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <SQLiteCpp/Statement.h>

#include "base/sha256.hpp"
#include "collector/readers/file_bytes.hpp"
#include "collector/store.hpp"
#include "collector/store_writes.hpp"
#include "support/temp_dir.hpp"

namespace vigil {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

constexpr const char* kSecret = "live-secret-access-token";

std::string base64(std::string_view bytes, bool url) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  if (url) {
    for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
    while (!out.empty() && out.back() == '=') out.pop_back();
  }
  return out;
}

std::string jwt(std::string_view claims, bool url = true) {
  return "eyJhbGciOiJub25lIn0." + base64(claims, url) + ".c2ln";
}

const std::string kClaims =
    R"({"email":"dev@example.com","https://api.openai.com/auth":{"chatgpt_account_id":"acc-1",)"
    R"("chatgpt_plan_type":"plus","chatgpt_workspace_id":"ws-1"},"organization_id":"org-top","x":"??>>"})";

TEST(CodexAccount, ReadsTheIdentityClaimsOfAuthJson) {
  TempDir dir;
  dir.write("codex/auth.json", std::string(R"({"OPENAI_API_KEY":null,"tokens":{"access_token":")") + kSecret +
                                   R"(","id_token":")" + jwt(kClaims) + R"(","refresh_token":"r"}})");
  const auto account = read_codex_account(dir / "codex");
  ASSERT_TRUE(account);
  EXPECT_EQ(*account, (ToolAccount{"codex", "dev@example.com", "acc-1", "ws-1", "plus"}));

  // Unreadable records give nothing.
  for (const char* body :
       {R"({"tokens":{"id_token":null}})", R"({"tokens":null})", R"({"tokens":{"id_token":5}})",
        R"({"tokens":{"id_token":"a.b"},"tokens":{"id_token":"a.b"}})", "{"}) {
    dir.write("bad/auth.json", body);
    EXPECT_EQ(read_codex_account(dir / "bad"), std::nullopt) << body;
  }
}

TEST(CodexAccount, ClaimLookupOrderAndTokenForms) {
  EXPECT_EQ(codex_claims_account(jwt(kClaims, false)), codex_claims_account(jwt(kClaims)));
  EXPECT_EQ(codex_claims_account("header." + base64(kClaims, true)), codex_claims_account(jwt(kClaims)));

  // The namespace member decides even when it is null.
  const auto plan_null = codex_claims_account(jwt(
      R"({"email":"e@x","chatgpt_plan_type":"top","https://api.openai.com/auth":{"chatgpt_plan_type":null}})"));
  ASSERT_TRUE(plan_null);
  EXPECT_EQ(plan_null->plan, std::nullopt);

  const auto dotted = codex_claims_account(
      jwt(R"({"https://api.openai.com/auth.chatgpt_account_id":"acc-dotted","organization_id":"org-1"})"));
  ASSERT_TRUE(dotted);
  EXPECT_EQ(dotted->account_id, "acc-dotted");
  EXPECT_EQ(dotted->org_id, "org-1");
  EXPECT_EQ(dotted->email, std::nullopt);

  const std::string oversized = "h." + std::string(65537, 'A') + ".s";
  for (const std::string& token :
       {std::string("no-dots-at-all"), oversized, std::string("h.eyJl bWFpbCI6ImVAeCJ9.s"),
        jwt(R"({"name":"nobody"})"), jwt("not json")})
    EXPECT_EQ(codex_claims_account(token), std::nullopt) << token.substr(0, 40);
}

TEST(ClaudeAccount, HomeFileFirstThenTheProfileFolder) {
  TempDir dir;
  const auto home = dir / "home/.claude";
  const auto profile = dir / "home";
  const char* signed_in =
      R"({"numStartups":3,"oauthAccount":{"emailAddress":"me@example.com","accountUuid":"uuid-1",)"
      R"("organizationUuid":"org-1","billingType":"stripe_subscription"}})";
  dir.write("home/.claude.json", R"({"oauthAccount":{"emailAddress":"profile@example.com"}})");
  dir.write("home/.claude/.claude.json", signed_in);
  EXPECT_EQ(read_claude_account(home, profile),
            (ToolAccount{"claude_code", "me@example.com", "uuid-1", "org-1", "stripe_subscription"}));

  dir.write("home/.claude/.claude.json", R"({"oauthAccount":{"emailAddress":"a","emailAddress":"b"}})");
  EXPECT_EQ(read_claude_account(home, profile)->email, "profile@example.com");

  fs::remove(home / ".claude.json");
  fs::create_symlink(dir / "home/elsewhere.json", home / ".claude.json");
  dir.write("home/elsewhere.json", signed_in);
  EXPECT_EQ(read_claude_account(home, profile)->email, "profile@example.com");  // a link is not followed

  fs::remove(home / ".claude.json");
  dir.write("home/.claude/.claude.json", R"({"oauthAccount":null})");
  EXPECT_EQ(read_claude_account(home, profile), std::nullopt);
  EXPECT_EQ(read_claude_account(dir / "nowhere", ""), std::nullopt);
}

// `.claude.json` also keeps the prompt history, cut wherever Claude Code cut it: only the account's
// own texts must be UTF-8.
TEST(ClaudeAccount, TextsOutsideTheAccountNeedOnlyBeWellFormed) {
  TempDir dir;
  const auto home = dir / "home/.claude";
  const auto profile = dir / "home";
  dir.write("home/.claude.json", R"({"oauthAccount":{"emailAddress":"profile@example.com"}})");
  const std::string account = R"("oauthAccount":{"emailAddress":"me@example.com","accountUuid":"u"})";
  const std::pair<std::string, std::string> cases[] = {
      {R"({"history":[{"display":"cut \ud83d","pastedContents":{}}],)" + account + "}", "me@example.com"},
      {"{\"history\":[{\"display\":\"\xf0\x9f\"}],\"\xff\":1," + account + "}", "me@example.com"},
      {R"({"history":[{"display":"bad \q escape"}],)" + account + "}", "profile@example.com"},
      {R"({"oauthAccount":{"emailAddress":"me\ud83d@example.com"}})", "profile@example.com"},
      {"{\"oauthAccount\":{\"emailAddress\":\"me\xff@example.com\"}}", "profile@example.com"},
  };
  for (const auto& [body, email] : cases) {
    dir.write("home/.claude/.claude.json", body);
    const auto read = read_claude_account(home, profile);
    ASSERT_TRUE(read) << body;
    EXPECT_EQ(read->email, email) << body;
  }
}

TEST(ClaudeAccount, PlanRule) {
  TempDir dir;
  const std::string long_tier(120, 't');
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {R"("billingType":"B")", "B"},
      {R"("billingType":"B","seatTier":"S")", "S"},
      {R"("organizationType":"X","userRateLimitTier":"Y","billingType":"B")", "X|Y"},
      {R"("organizationType":"X","seatTier":"S","userRateLimitTier":")" + long_tier +
           R"(","billingType":"B")",
       ("X|S|" + long_tier).substr(0, 100)},
      {R"("seatTier":null)", std::nullopt},
  };
  for (const auto& [fields, plan] : cases) {
    dir.write("h/.claude.json", R"({"oauthAccount":{"accountUuid":"u",)" + fields + "}}");
    const auto account = read_claude_account(dir / "h", "");
    ASSERT_TRUE(account) << fields;
    EXPECT_EQ(account->plan, plan) << fields;
  }
}

TEST(AccountFiles, OversizedFilesAreNotRead) {
  TempDir dir;
  const auto path = dir.write("f.json", "12345678901");
  EXPECT_EQ(read_file_bytes(path, 11, true), "12345678901");
  EXPECT_EQ(read_file_bytes(path, 10, true), std::nullopt);
}

void write_state_db(const fs::path& dir, const std::string& email, const char* plan) {
  fs::create_directories(dir / "User/globalStorage");
  SQLite::Database db((dir / "User/globalStorage/state.vscdb").string(),
                      SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  db.exec("CREATE TABLE ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB)");
  SQLite::Statement insert(db, "INSERT INTO ItemTable VALUES(?1, ?2)");
  insert.bind(1, "cursorAuth/cachedEmail");
  insert.bind(2, email);
  insert.exec();
  insert.reset();
  insert.bind(1, "cursorAuth/stripeMembershipType");
  insert.bind(2, plan);
  insert.exec();
}

TEST(CursorAccount, ReadsTheCachedEmailThroughAnEscapedUri) {
  TempDir dir;
  // "%41" must stay those three bytes: decoded, it would name the decoy folder "A".
  const fs::path real = dir / "odd%41 #1?/Cursor";
  write_state_db(real, " \"me@example.com\" ", "pro");
  write_state_db(dir / "oddA #1?/Cursor", "decoy@example.com", "free");
  EXPECT_EQ(read_cursor_account(real),
            (ToolAccount{"cursor", "me@example.com", std::nullopt, std::nullopt, "pro"}));
  EXPECT_EQ(cursor_db_uri("/a/b%25c?d#e/state.vscdb"), "file:/a/b%2525c%3fd%23e/state.vscdb?immutable=1");

  write_state_db(dir / "no-at/Cursor", "\"  nobody  \"", "pro");
  EXPECT_EQ(read_cursor_account(dir / "no-at/Cursor"), std::nullopt);
  EXPECT_EQ(read_cursor_account(dir / "missing"), std::nullopt);
}

TEST(AccountRefs, AreStableAndNoSecretReachesTheStore) {
  TempDir dir;
  dir.write("codex/auth.json", std::string(R"({"tokens":{"access_token":")") + kSecret + R"(","id_token":")" +
                                   jwt(kClaims) + "\"}}");
  dir.write("claude/.claude.json",
            R"({"oauthAccount":{"emailAddress":"me@example.com","accountUuid":"uuid-1"}})");
  write_state_db(dir / "Cursor", "me@example.com", "pro");
  CollectorConfig config;
  config.data_dir = dir / "data";
  config.roots = ToolRoots{};
  fs::create_directories(config.data_dir);
  auto collector = open_store(config);
  ASSERT_TRUE(collector) << collector.error().message;
  SQLite::Database& db = collector->db();

  const std::pair<std::string, std::optional<ToolAccount>> accounts[] = {
      {"codex", read_codex_account(dir / "codex")},
      {"claude_code", read_claude_account(dir / "claude", "")},
      {"cursor", read_cursor_account(dir / "Cursor")},
      {"claude_code", ToolAccount{"git", "me@example.com", std::nullopt, std::nullopt, std::nullopt}},
  };
  const std::string expected[] = {sha256_hex("codex|acc-1"), sha256_hex("claude_code|uuid-1"),
                                  sha256_hex("cursor|me@example.com"), sha256_hex("git|me@example.com")};
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < std::size(accounts); ++i) {
      ASSERT_TRUE(accounts[i].second) << i;
      const auto ref = upsert_account(db, accounts[i].first, *accounts[i].second);
      ASSERT_TRUE(ref && *ref) << i;
      EXPECT_EQ(**ref, expected[i]) << i;
    }
  }
  EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM accounts WHERE version=1").getInt(), 4);
  // Neither the access token nor the identity token itself is kept anywhere in the rows.
  const std::string stored =
      db.execAndGet(
            "SELECT "
            "group_concat(IFNULL(acct_tool,'')||IFNULL(email,'')||IFNULL(account_id,'')||IFNULL(org_id,'')||"
            "IFNULL(plan,''), '|') FROM accounts")
          .getString();
  EXPECT_EQ(stored.find("secret"), std::string::npos);
  EXPECT_EQ(stored.find("eyJ"), std::string::npos);
  EXPECT_NE(stored.find("acc-1"), std::string::npos);
}

}  // namespace
}  // namespace vigil
