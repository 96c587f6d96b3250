#include "collector/redact.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vigil {
namespace {

// Token-shaped fixtures are assembled at run time so the source holds no literal key.
std::string run(char c, std::size_t n) {
  return std::string(n, c);
}

const std::string kOpenAi = "sk-" + run('A', 24);
const std::string kAnthropic = "sk-ant-api03-" + run('b', 24);

struct Case {
  std::string name;
  std::string input;
  std::string expected;
  std::uint32_t count;
};

TEST(Redact, RuleTable) {
  const std::string jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0." + run('s', 20);
  const Case cases[] = {
      {"no secret", "just some words, a path /a/b.c and x = 5", "just some words, a path /a/b.c and x = 5",
       0},
      {"private key block",
       "before\n-----BEGIN RSA PRIVATE KEY-----\nMIIabc\n-----END RSA PRIVATE KEY-----\nafter",
       "before\n[REDACTED:private_key]\nafter", 1},
      {"private key without footer runs to the end", "k: -----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\nBBBB",
       "k: [REDACTED:private_key]", 1},
      {"connection string keeps scheme and host", "postgres://admin:hunter2@db.local:5432/app",
       "postgres://[REDACTED:connection_string]@db.local:5432/app", 1},
      {"jwt", "token " + jwt + " end", "token [REDACTED:jwt] end", 1},
      {"anthropic key is not an openai key", "k " + kAnthropic, "k [REDACTED:anthropic_key]", 1},
      {"openai key", "use " + kOpenAi + ".", "use [REDACTED:openai_key].", 1},
      {"github classic token", "ghp_" + run('x', 36), "[REDACTED:github_token]", 1},
      {"github oauth token too short", "gho_" + run('x', 29), "gho_" + run('x', 29), 0},
      {"github fine-grained token", "github_pat_" + run('Z', 22) + "_" + run('9', 5),
       "[REDACTED:github_token]", 1},
      {"gitlab token", "glpat-" + run('q', 20), "[REDACTED:gitlab_token]", 1},
      {"slack token", "xoxb-123-" + run('a', 10), "[REDACTED:slack_token]", 1},
      {"slack unknown kind", "xoxz-" + run('a', 12), "xoxz-" + run('a', 12), 0},
      {"aws access key", "id AKIA" + run('Q', 16) + " ok", "id [REDACTED:aws_access_key] ok", 1},
      {"aws access key needs a boundary", "ASIA" + run('Q', 17), "ASIA" + run('Q', 17), 0},
      {"aws secret", "AWS_Secret_Access_Key: '" + run('k', 40) + "'",
       "AWS_Secret_Access_Key: '[REDACTED:aws_secret]'", 1},
      {"aws secret replaces the first 40", "aws_secret=" + run('k', 42), "aws_secret=[REDACTED:aws_secret]kk",
       1},
      {"google api key", "AIza" + run('g', 35), "[REDACTED:google_api_key]", 1},
      {"bearer keeps the word",
       "Authorization: bearer  " + run('t', 16) + "==", "Authorization: bearer  [REDACTED:bearer]", 1},
      {"bearer too short", "Bearer " + run('t', 15), "Bearer " + run('t', 15), 0},
      {"env keeps export and name", "export MY_SECRET=hunter two words\nnext",
       "export MY_SECRET=[REDACTED:env]\nnext", 1},
      {"env value only digits", "export API_KEY=12345", "export API_KEY=12345", 0},
      {"env value reference", "GITHUB_TOKEN=${GH}", "GITHUB_TOKEN=${GH}", 0},
      {"env value only quotes", "export API_KEY=\"\"", "export API_KEY=\"\"", 0},
      {"env lowercase name is no env", "export my_key=abcdefgh", "export my_key=abcdefgh", 0},
      {"assignment of 7 bytes", "password: abc1234", "password: abc1234", 0},
      {"assignment of 9 mixed bytes", "password: abc123456", "password: [REDACTED:assignment]", 1},
      {"assignment of letters only", "token=abcdefghij", "token=abcdefghij", 0},
      {"assignment comparison", "if password == \"secret123\"", "if password == \"secret123\"", 0},
      {"assignment arrow", "token => abc12345678", "token => abc12345678", 0},
      {"quoted value with blanks", "secret = \"has blanks in it\"", "secret = \"has blanks in it\"", 0},
      {"quoted value of 8 bytes", "secret = \"abcdefgh\";", "secret = [REDACTED:assignment];", 1},
      {"quoted placeholder", "\"password\": \"<your password>\"", "\"password\": \"<your password>\"", 0},
      {"quoted reference", "db_password: '${DB_PASS}'", "db_password: '${DB_PASS}'", 0},
      {"vendor key in an assignment counts once", "api_key = \"" + kOpenAi + "\"",
       "api_key = \"[REDACTED:openai_key]\"", 1},
      {"two rules, two secrets", "Bearer " + run('t', 20) + " and " + kOpenAi,
       "Bearer [REDACTED:bearer] and [REDACTED:openai_key]", 2},
      // Keywords inside longer names, and letters that only match under Unicode case folding.
      {"connection string with a long scheme", "x jdbc+postgresql.v2-x://u:p@h",
       "x jdbc+postgresql.v2-x://[REDACTED:connection_string]@h", 1},
      {"env name around the keyword", "a\n \texport  X_TOKEN_BAR = xyz\nb",
       "a\n \texport  X_TOKEN_BAR = [REDACTED:env]\nb", 1},
      {"assignment name around the keyword", "my_db_passwd_v2 = 'abcdefgh'",
       "my_db_passwd_v2 = [REDACTED:assignment]", 1},
      {"long s folds to s", "pa\xC5\xBF\xC5\xBFword: abc123456",
       "pa\xC5\xBF\xC5\xBFword: [REDACTED:assignment]", 1},
      {"Kelvin sign folds to k",
       "api_\xE2\x84\xAA"
       "ey=abc123456",
       "api_\xE2\x84\xAA"
       "ey=[REDACTED:assignment]",
       1},
      // Unicode-aware matching: an accented letter is a word character (no boundary before the
      // key), and a no-break space is whitespace.
      {"no word boundary after a letter", "\xC3\xA9" + kOpenAi, "\xC3\xA9" + kOpenAi, 0},
      {"no-break space is whitespace", "Bearer\xC2\xA0" + run('t', 16), "Bearer\xC2\xA0[REDACTED:bearer]", 1},
      {"invalid UTF-8 does not stop a scan", "\xFF\xFE " + kOpenAi, "\xFF\xFE [REDACTED:openai_key]", 1},
  };
  for (const Case& c : cases) {
    const Redacted r = redact(c.input);
    EXPECT_EQ(r.text, c.expected) << c.name;
    EXPECT_EQ(r.count, c.count) << c.name;
  }
}

TEST(Redact, CrlfLinesAreRedactedAndKeepTheirLineEnds) {
  const Redacted r = redact("API_TOKEN=abc\r\nPLAIN=1\r\nexport DB_PASSWORD=\"p@ss word\"\r\n");
  EXPECT_EQ(r.text, "API_TOKEN=[REDACTED:env]\r\nPLAIN=1\r\nexport DB_PASSWORD=[REDACTED:env]\r\n");
  EXPECT_EQ(r.count, 2u);
}

TEST(Redact, RestOfASpanAroundAnEarlierMarkerIsRedacted) {
  const Case cases[] = {
      {"env value longer than the vendor key", "DB_PASSWORD=" + kOpenAi + "+tail",
       "DB_PASSWORD=[REDACTED:openai_key][REDACTED:env]", 2},
      {"text on both sides", "SECRET_KEY=pre+" + kOpenAi + "+post",
       "SECRET_KEY=[REDACTED:env][REDACTED:openai_key][REDACTED:env]", 3},
      {"only quotes around the marker", "export API_KEY='" + kOpenAi + "'",
       "export API_KEY='[REDACTED:openai_key]'", 1},
      {"quoted value with a prefix", "client_secret = \"abc:" + kOpenAi + "\"",
       "client_secret = \"[REDACTED:assignment][REDACTED:openai_key]\"", 2},
      {"quotes stay around the rest", "AWS_Secret_Access_Key: '" + run('k', 42) + "'",
       "AWS_Secret_Access_Key: '[REDACTED:aws_secret][REDACTED:assignment]'", 2},
  };
  for (const Case& c : cases) {
    const Redacted r = redact(c.input);
    EXPECT_EQ(r.text, c.expected) << c.name;
    EXPECT_EQ(r.count, c.count) << c.name;
  }
}

TEST(Redact, FiltersDecideOnTheirGroups) {
  auto env = [](std::string_view value) {
    RuleMatch m;
    m.groups[0] = value;
    m.groups[2] = value;
    return is_secret_env_value(m);
  };
  EXPECT_TRUE(env(" \"abc\" "));
  EXPECT_TRUE(env("12a"));
  EXPECT_FALSE(env("\xE2\x80\x83'0042'\xE3\x80\x80"));  // em space and ideographic space trimmed
  EXPECT_FALSE(env("${HOME}/x"));
  EXPECT_FALSE(env("''"));

  auto assign = [](std::string_view sep, std::string_view value) {
    RuleMatch m;
    m.groups[2] = sep;
    m.groups[3] = value;
    return is_secret_assignment(m);
  };
  EXPECT_TRUE(assign(" ", "abcd1234"));
  EXPECT_FALSE(assign("=", "abcd1234"));
  EXPECT_FALSE(assign(">", "abcd1234"));
  EXPECT_FALSE(assign("", "{abcd1234}"));
  EXPECT_FALSE(assign("", "'<abcd1234>'"));
  EXPECT_TRUE(assign("", "'abcdefgh'"));
  EXPECT_FALSE(assign("",
                      "'abcd\xC2\xA0"
                      "efgh'"));
  EXPECT_FALSE(assign("", "abcdefgh"));
}

TEST(Redact, TableHasFifteenRulesInOrder) {
  std::vector<std::string_view> names;
  for (const RedactionRule& r : redaction_rules()) names.push_back(r.name);
  const std::vector<std::string_view> expected = {
      "private_key",  "connection_string", "jwt",          "anthropic_key", "openai_key",
      "github_token", "github_token",      "gitlab_token", "slack_token",   "aws_access_key",
      "aws_secret",   "google_api_key",    "bearer",       "env",           "assignment"};
  EXPECT_EQ(names, expected);
}

TEST(RedactCapped, CutsAtACharacterBoundaryWithTheMarker) {
  // 2034 = 2048 - 14 falls on the second byte of a three-byte character: that character goes whole.
  std::string text = run('a', 2033) + "\xE2\x82\xAC" + run('b', 3000);
  const Redacted r = redact_capped(text, 2048);
  EXPECT_LE(r.text.size(), 2048u);
  EXPECT_EQ(r.text, run('a', 2033) + std::string(kTruncatedMarker));
  EXPECT_EQ(r.count, 0u);
}

TEST(RedactCapped, ExactCapIsKeptAndSecretsPastTheCutStillCount) {
  const std::string exact = run('x', 2048);
  EXPECT_EQ(redact_capped(exact, 2048).text, exact);

  // The key straddles the cut: it is replaced first, so no half key survives, and one beyond the
  // cut still counts.
  const std::string text = run('x', 2030) + " " + kOpenAi + " " + run('y', 3000) + " " + kOpenAi;
  const Redacted r = redact_capped(text, 2048);
  EXPECT_EQ(r.count, 2u);
  EXPECT_EQ(r.text.size(), 2048u);
  EXPECT_EQ(r.text.find("sk-"), std::string::npos);
  EXPECT_TRUE(r.text.ends_with(kTruncatedMarker));
}

// A long text is redacted only a bounded way past what is kept: a secret far beyond the cut is not
// looked at, while one that begins in the kept part is replaced however far it runs.
TEST(RedactCapped, ReadsOnlyABoundedWayPastTheCut) {
  const std::string far = run('x', 3000) + "\n" + run('y', 200'000) + " " + kOpenAi;
  EXPECT_EQ(redact(far).count, 1u);
  const Redacted cut = redact_capped(far, 2048);
  EXPECT_EQ(cut.count, 0u);
  EXPECT_EQ(cut.text, run('x', 2034) + std::string(kTruncatedMarker));

  struct Straddling {
    std::string secret;
    std::string kept;
  };
  const Straddling cases[] = {
      {"eyJhbGciOiJIUzI1NiJ9.eyJ" + run('P', 30'000) + "." + run('S', 50), "[REDACTED:jwt]"},
      {"-----BEGIN PRIVATE KEY-----\n" + run('Q', 300'000), "[REDACTED:private_key]"},
      {"export API_KEY=" + run('V', 300'000), "export API_KEY=[REDACTED:env]"},
      {"password = \"" + run('W', 30'000) + "\"", "password = [REDACTED:assignment]"},
  };
  const std::string head = run('a', 2000) + "\n";
  const std::string tail = "\n" + run('z', 300'000);
  for (const auto& c : cases) {
    const std::string text = head + c.secret + tail;
    const Redacted r = redact_capped(text, 2048);
    EXPECT_TRUE(r.text.starts_with(head + c.kept)) << c.kept;
    EXPECT_LE(r.text.size(), 2048u);
    EXPECT_EQ(r.count, 1u) << c.kept;
    // The same as cutting the whole text's redaction (a key block without footer takes the rest).
    Redacted whole = redact(text);
    if (whole.text.size() > 2048) whole.text = whole.text.substr(0, 2034) + std::string(kTruncatedMarker);
    EXPECT_EQ(r, whole) << c.kept;
  }
}

// Secrets that shrink to markers leave room for more of the text: the kept part is the same as
// when the whole text is redacted before the cut.
TEST(RedactCapped, KeepsWhatAWholeRedactionKeeps) {
  const std::string jwt = "eyJhbGciOiJIUzI1NiJ9.eyJ" + run('p', 3000) + "." + run('s', 20);
  std::string text;
  for (int i = 0; i < 200; ++i) text += "t" + std::to_string(i) + " " + jwt + "\n";
  const Redacted whole = redact(text);
  ASSERT_EQ(whole.count, 200u);
  const Redacted r = redact_capped(text, 2048);
  EXPECT_EQ(r.text, whole.text.substr(0, 2048 - kTruncatedMarker.size()) + std::string(kTruncatedMarker));
  EXPECT_GE(r.count, 100u);
  // When the whole redacted text fits the cap, every secret of the text has been seen and counted.
  EXPECT_EQ(redact_capped(text, 65536), whole);
}

TEST(Redact, LongRunsOfNameCharactersStayLinear) {
  // A backtracking form of the env and assignment names takes minutes on these.
  std::string names;
  while (names.size() < (1u << 20)) names += "token";
  const std::string upper(1u << 20, 'K');
  EXPECT_EQ(redact(names + " =").count, 0u);
  EXPECT_EQ(redact(upper + "KEY=").count, 0u);
  const Redacted r = redact(upper + "KEY= value");
  EXPECT_EQ(r.count, 1u);
  EXPECT_TRUE(r.text.ends_with("KEY= [REDACTED:env]"));
}

TEST(Redact, LongRunsOfWebTokenStartsStayLinear) {
  // Every "eyJ" in the run starts a token whose first part reaches the final dot; tried one start
  // after the other, a MiB of it takes minutes.
  std::string starts;
  while (starts.size() < (1u << 20)) starts += "eyJ-";
  starts += ".";
  const Redacted none = redact(starts);
  EXPECT_EQ(none.count, 0u);
  EXPECT_EQ(none.text, starts);

  const std::string jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0." + run('s', 20);
  const Redacted after = redact(starts + " " + jwt);
  EXPECT_EQ(after.count, 1u);
  EXPECT_EQ(after.text, starts + " [REDACTED:jwt]");
  // The whole run is a token's first part when the other parts follow it.
  EXPECT_EQ(redact(starts + "eyJabcdefgh." + run('s', 8)).text, "[REDACTED:jwt]");
}

// The web-token rule is written to stay linear; it finds exactly the matches of its plain form, on
// texts made of the pieces that decide where a token starts and ends.
TEST(Redact, WebTokenRuleMatchesWhatItsPlainFormMatches) {
  const Regex plain(R"(\beyJ[A-Za-z0-9_-]{8,}\.eyJ[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,})");
  const Regex& rule = redaction_rules()[2].pattern;
  ASSERT_EQ(redaction_rules()[2].name, "jwt");
  const char* pieces[] = {"eyJ",      "eyJ",  "eyJabcdefgh", "-", ".",        ".",
                          "abcdefgh", "abcd", "_",           " ", "\xC3\xA9", "x-"};
  auto matches = [](const Regex& re, std::string_view text) {
    std::vector<RegexSpan> out;
    RegexMatch m(re);
    for (std::size_t pos = 0; pos <= text.size() && m.find(text, pos);) {
      out.push_back(*m.group(0));
      pos = std::max(m.group(0)->end, m.group(0)->begin + 1);
    }
    return out;
  };
  std::uint32_t seed = 12345;
  std::size_t with_tokens = 0;
  for (int i = 0; i < 50000; ++i) {
    std::string text;
    seed = seed * 1103515245u + 12345u;
    const int n = 4 + static_cast<int>((seed >> 16) % 20);
    for (int k = 0; k < n; ++k) {
      seed = seed * 1103515245u + 12345u;
      text += pieces[(seed >> 16) % std::size(pieces)];
    }
    const auto want = matches(plain, text);
    with_tokens += !want.empty();
    ASSERT_EQ(matches(rule, text), want) << text;
  }
  EXPECT_GT(with_tokens, 150u);
}

TEST(Redact, HugeKeyBlockWithoutFooterIsStillReplaced) {
  // The search budget grows with the text, so a lazy scan over 12 MiB still completes.
  const Redacted r = redact("x\n-----BEGIN PRIVATE KEY-----\n" + run('Q', 12u << 20));
  EXPECT_EQ(r.text, "x\n[REDACTED:private_key]");
  EXPECT_EQ(r.count, 1u);
}

TEST(Regex, CatastrophicSearchGivesUpAsNoMatch) {
  const Regex re("(a+)+$");
  RegexMatch m(re);
  EXPECT_FALSE(m.find(run('a', 64) + "b", 0));
  EXPECT_FALSE(m.group(0).has_value());
  EXPECT_TRUE(m.find("xaa", 0));
  EXPECT_EQ(m.group(0), (RegexSpan{1, 3}));
  EXPECT_EQ(m.group(1), (RegexSpan{1, 3}));
  EXPECT_THROW(Regex("(unclosed"), std::logic_error);
}

TEST(Regex, DollarEndOnlyIgnoresAFinalLineFeed) {
  const Regex plain("-[0-9]{3}$");
  const Regex end_only("-[0-9]{3}$", RegexOptions{.dollar_end_only = true});
  EXPECT_TRUE(RegexMatch(plain).find("model-001\n", 0));
  EXPECT_FALSE(RegexMatch(end_only).find("model-001\n", 0));
  RegexMatch m(end_only);
  ASSERT_TRUE(m.find("model-001", 0));
  EXPECT_EQ(m.group(0), (RegexSpan{5, 9}));
}

TEST(Redact, SharedTableServesConcurrentCallers) {
  const std::string text = "export API_KEY=abc\nBearer " + run('t', 20) + "\n" + kOpenAi;
  const Redacted expected = redact(text);
  std::vector<std::thread> threads;
  std::vector<Redacted> results(4);
  for (std::size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&, i] {
      for (int k = 0; k < 50; ++k) results[i] = redact(text);
    });
  }
  for (auto& t : threads) t.join();
  for (const Redacted& r : results) EXPECT_EQ(r, expected);
}

}  // namespace
}  // namespace vigil
