#include "collector/scan.hpp"

#include <gtest/gtest.h>
#include <zstd.h>

#include <SQLiteCpp/Statement.h>

#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <stop_token>

#include "base/time.hpp"
#include "support/temp_dir.hpp"

namespace vigil {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::TempDir;

struct Totals {
  std::int64_t requests = 0, input = 0, output = 0, cache_read = 0, cw5 = 0, cw1h = 0, reasoning = 0;
  friend bool operator==(const Totals&, const Totals&) = default;
};

std::ostream& operator<<(std::ostream& os, const Totals& t) {
  return os << "{req " << t.requests << ", in " << t.input << ", out " << t.output << ", cr " << t.cache_read
            << ", cw5 " << t.cw5 << ", cw1h " << t.cw1h << ", reas " << t.reasoning << "}";
}

class Scan : public ::testing::Test {
 protected:
  // The wall clock stays where the test puts it; the monotonic clock moves only when told to,
  // starting from the real one so that the git pass's deadline is a real one too.
  SysTime now = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
  SteadyTime mono = steady_now();
  std::chrono::milliseconds tick{0};  // added to the monotonic clock at every reading
  ScanClocks clocks{[this] { return mono += tick; }, [this] { return now; }};
  TempDir dir;

  fs::path claude_home() const { return dir / "claude"; }
  fs::path codex_home() const { return dir / "codex"; }

  CollectorConfig config(std::uint32_t lookback_days) const {
    CollectorConfig config;
    config.data_dir = dir / "data";
    ToolRoots roots;
    roots.claude_homes = {claude_home()};
    roots.codex_homes = {codex_home()};
    roots.by_tool[Tool::windsurf] = {dir / "windsurf"};
    roots.by_tool[Tool::amp] = {dir / "amp"};
    config.roots = roots;
    config.lookback_days = lookback_days;
    return config;
  }

  Collector open(std::uint32_t lookback_days) {
    auto c = open_store(config(lookback_days));
    if (!c) throw std::runtime_error(c.error().message);
    c->git_path = GitLocation{true, std::nullopt};  // no git: the pass only stamps its sessions
    return std::move(*c);
  }

  ScanSummary run(Collector& c) {
    auto s = scan(c, clocks);
    if (!s) throw std::runtime_error(s.error().message);
    return *s;
  }

  std::string ago(std::chrono::milliseconds d) const { return format_ms_utc(now - d); }

  void ruin_records_under_new_lines();

  static Totals totals(Collector& c, const std::string& tool, const std::string& session = "%") {
    SQLite::Statement q(c.db(),
                        "SELECT COALESCE(SUM(requests),0),COALESCE(SUM(input),0),COALESCE(SUM(output),0),"
                        "COALESCE(SUM(cache_read),0),COALESCE(SUM(cw5),0),COALESCE(SUM(cw1h),0),"
                        "COALESCE(SUM(reasoning),0) FROM usage_hourly WHERE tool=?1 AND session_id LIKE ?2");
    q.bind(1, tool);
    q.bind(2, session);
    q.executeStep();
    return {q.getColumn(0).getInt64(), q.getColumn(1).getInt64(), q.getColumn(2).getInt64(),
            q.getColumn(3).getInt64(), q.getColumn(4).getInt64(), q.getColumn(5).getInt64(),
            q.getColumn(6).getInt64()};
  }

  // Every stored row but meta, as text, to compare two moments of the store.
  static std::string snapshot(Collector& c) {
    std::string out;
    for (const char* table : {"files", "recs", "sessions", "usage_hourly", "usage_q", "accounts", "pr_links",
                              "commits", "content"}) {
      SQLite::Statement q(c.db(), std::string("SELECT * FROM ") + table + " ORDER BY 1,2,3");
      while (q.executeStep()) {
        out += table;
        for (int i = 0; i < q.getColumnCount(); ++i) {
          out += q.getColumn(i).isNull() ? std::string("|-") : "|" + q.getColumn(i).getString();
        }
        out += "\n";
      }
    }
    return out;
  }

  static std::int64_t count(Collector& c, const std::string& sql) {
    return c.db().execAndGet(sql).getInt64();
  }

  // The tool's hourly row of `hour` holds `input` and was never rewritten since it was written.
  static void expect_first_version(Collector& c, const std::string& tool, const std::string& hour,
                                   std::int64_t input) {
    SQLite::Statement q(c.db(), "SELECT input, version FROM usage_hourly WHERE tool=?1 AND hour=?2");
    q.bind(1, tool);
    q.bind(2, hour);
    ASSERT_TRUE(q.executeStep()) << hour;
    EXPECT_EQ(q.getColumn(0).getInt64(), input);
    EXPECT_EQ(q.getColumn(1).getInt64(), 1);
  }
};

std::string line(const json& j) {
  return j.dump() + "\n";
}

json claude_usage(int in, int out, int cache_read, int cache_write) {
  return {{"input_tokens", in},
          {"output_tokens", out},
          {"cache_read_input_tokens", cache_read},
          {"cache_creation_input_tokens", cache_write},
          {"service_tier", "standard"}};
}

std::string assistant(const std::string& ts, const std::string& msg, const std::string& req,
                      const json& usage) {
  return line({{"type", "assistant"},
               {"uuid", msg + req + ts},
               {"timestamp", ts},
               {"requestId", req},
               {"message",
                {{"id", msg},
                 {"model", "claude-test"},
                 {"usage", usage},
                 {"content", json::array({{{"type", "text"}, {"text", "ok"}}})}}}});
}

json codex_usage(std::int64_t in, std::int64_t cached, std::int64_t out, std::int64_t reasoning) {
  return {{"input_tokens", in},
          {"cached_input_tokens", cached},
          {"output_tokens", out},
          {"reasoning_output_tokens", reasoning},
          {"total_tokens", in + out}};
}

// A Codex rollout: its session_meta, a turn_context and one token_count per (last, total) pair.
struct Rollout {
  std::string text;
  explicit Rollout(const std::string& id, const std::string& ts, const std::string& parent = "") {
    json meta = {{"id", id}, {"timestamp", ts}, {"model_provider", "openai"}};
    if (!parent.empty()) meta["forked_from_id"] = parent;
    text += line({{"type", "session_meta"}, {"timestamp", ts}, {"payload", meta}});
    text += line({{"type", "turn_context"}, {"timestamp", ts}, {"payload", {{"model", "gpt-test"}}}});
  }
  Rollout& event(const std::string& ts, const json& last, const json& total) {
    text += line(
        {{"type", "event_msg"},
         {"timestamp", ts},
         {"payload",
          {{"type", "token_count"}, {"info", {{"last_token_usage", last}, {"total_token_usage", total}}}}}});
    return *this;
  }
};

std::string zstd(const std::string& text) {
  std::string out(ZSTD_compressBound(text.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 3));
  return out;
}

void append(const fs::path& p, const std::string& text) {
  std::ofstream f(p, std::ios::binary | std::ios::app);
  f << text;
}

// The store after a scan of one transcript (10 input, 1 output tokens), with a page of the record
// table ruined on disk, and a new line (5 input, 1 output) in the transcript that the next scan
// must write to that table.
void Scan::ruin_records_under_new_lines() {
  const auto file =
      dir.write("claude/projects/p/s.jsonl", assistant(ago(2h), "m1", "r1", claude_usage(10, 1, 0, 0)));
  {
    Collector c = open(30);
    run(c);
  }
  const fs::path store = dir / "data/collector.sqlite";
  std::int64_t page_size = 0;
  std::int64_t root = 0;
  {
    SQLite::Database db(store.string());
    page_size = db.execAndGet("PRAGMA page_size").getInt64();
    root = db.execAndGet("SELECT rootpage FROM sqlite_master WHERE name='recs'").getInt64();
  }
  {
    std::fstream bytes(store, std::ios::in | std::ios::out | std::ios::binary);
    bytes.seekp((root - 1) * page_size);
    const std::string ruin(static_cast<std::size_t>(page_size), '\xff');
    bytes.write(ruin.data(), static_cast<std::streamsize>(ruin.size()));
  }
  append(file, assistant(ago(1h), "m2", "r2", claude_usage(5, 1, 0, 0)));
}

TEST_F(Scan, ClaudeCodeCountsEachResponseOnceWithItsCacheWritesAndSubAgents) {
  const std::string first = assistant(ago(50min), "msg_1", "req_1", claude_usage(10, 1, 100, 0));
  // The same response again, as its later content blocks repeat it: complete now, then once more.
  const std::string repeat = assistant(ago(50min), "msg_1", "req_1", claude_usage(10, 50, 100, 0));
  json split = claude_usage(5, 20, 0, 300);
  split["cache_creation"] = {{"ephemeral_5m_input_tokens", 100}, {"ephemeral_1h_input_tokens", 200}};
  json unsplit = claude_usage(7, 3, 0, 40);
  unsplit["cache_creation"] = {{"ephemeral_5m_input_tokens", 0}, {"ephemeral_1h_input_tokens", 0}};
  const std::string transcript = assistant(ago(49h), "msg_0", "req_0", claude_usage(999, 999, 0, 0)) + first +
                                 repeat + repeat + assistant(ago(40min), "msg_2", "req_2", split) +
                                 assistant(ago(30min), "msg_3", "req_3", unsplit);
  const auto main_file = dir.write("claude/projects/-home-dev-app/s.jsonl", transcript);
  dir.write("claude/projects/-home-dev-app/s/subagents/agent-1.jsonl",
            assistant(ago(45min), "msg_4", "req_4", claude_usage(1, 2, 0, 0)));
  dir.write("windsurf/state.json", "{}");

  Collector c = open(0);  // a look-back of 0 days counts as 1: msg_0 is out
  const ScanSummary s1 = run(c);
  EXPECT_EQ(s1.files_total, 2u);
  EXPECT_EQ(s1.files_done, 2u);
  EXPECT_EQ(s1.files_read, 2u);
  EXPECT_EQ(s1.records, 6u);  // every usage line within the look-back, repeats included
  EXPECT_FALSE(s1.more);
  EXPECT_EQ(totals(c, "claude_code"), (Totals{4, 23, 75, 100, 140, 200, 0}));
  EXPECT_EQ(totals(c, "claude_code", "s:agent-1"), (Totals{1, 1, 2, 0, 0, 0, 0}));
  EXPECT_EQ(
      count(c, "SELECT is_subagent FROM sessions WHERE session_id='s:agent-1' AND parent_session_id='s'"), 1);
  EXPECT_EQ(count(c, "SELECT is_subagent FROM sessions WHERE session_id='s' AND parent_session_id IS NULL"),
            0);
  ASSERT_EQ(c.stats.size(), kAllTools.size());
  EXPECT_EQ(c.stats[Tool::windsurf], ToolStats{});
  EXPECT_EQ(c.stats[Tool::claude_code].files_done, 2u);
  EXPECT_TRUE(meta_get(c.db(), "last_scan").value().has_value());

  // Nothing new: nothing is read and no row or version moves.
  const std::string before = snapshot(c);
  const ScanSummary s2 = run(c);
  EXPECT_EQ(s2.bytes_read, 0u);
  EXPECT_EQ(s2.files_done, s2.files_total);
  EXPECT_EQ(s2.hourly_rows_changed, 0u);
  EXPECT_EQ(snapshot(c), before);

  // The transcript grows: only the new lines are read, and a completed response replaces its
  // partial copy.
  const std::string grown = assistant(ago(20min), "msg_5", "req_5", claude_usage(100, 100, 0, 0)) +
                            assistant(ago(30min), "msg_3", "req_3", claude_usage(7, 13, 0, 40));
  append(main_file, grown);
  const ScanSummary s3 = run(c);
  EXPECT_EQ(s3.bytes_read, grown.size());
  EXPECT_EQ(s3.files_read, 1u);
  EXPECT_EQ(totals(c, "claude_code"), (Totals{5, 123, 185, 100, 140, 200, 0}));

  // Replaced under the same name by a shorter transcript: read again from its start.
  const std::string replacement = assistant(ago(10min), "msg_6", "req_6", claude_usage(1, 1, 0, 0));
  fs::remove(main_file);
  dir.write("claude/projects/-home-dev-app/s.jsonl", replacement);
  const ScanSummary s4 = run(c);
  EXPECT_EQ(s4.bytes_read, replacement.size());
  EXPECT_EQ(totals(c, "claude_code"), (Totals{6, 124, 186, 100, 140, 200, 0}));
}

// Counts may be as large as any 64-bit value. Two requests of one quarter hour whose inputs add
// past the limit leave that quarter's and that hour's totals at the limit; the scan goes on, and the session
// beside them is imported whole and right.
TEST_F(Scan, UsageAddingPastTheLimitStaysAtItAndTheScanGoesOn) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const SysTime hour = std::chrono::floor<std::chrono::hours>(now) - 3h;
  const auto at = [&](std::chrono::minutes m) { return format_ms_utc(hour + m); };
  json huge = claude_usage(0, 1, 0, 0);
  huge["input_tokens"] = kMax - 5;
  dir.write("claude/projects/p/huge.jsonl",
            assistant(at(10min), "m1", "r1", huge) + assistant(at(12min), "m2", "r2", huge));
  dir.write("claude/projects/p/normal.jsonl", assistant(at(10min), "m3", "r3", claude_usage(10, 20, 30, 40)) +
                                                  assistant(at(70min), "m4", "r4", claude_usage(1, 2, 3, 4)));
  Collector c = open(30);
  const ScanSummary s = run(c);
  EXPECT_EQ(s.files_done, 2u);
  EXPECT_EQ(s.files_failed, 0u);
  EXPECT_EQ(totals(c, "claude_code", "normal"), (Totals{2, 11, 22, 33, 44, 0, 0}));
  EXPECT_EQ(totals(c, "claude_code", "huge"), (Totals{2, kMax, 2, 0, 0, 0, 0}));
  EXPECT_EQ(count(c, "SELECT input FROM usage_q WHERE session_id='huge'"), kMax);

  // Later lines of either session are still read and counted.
  append(dir / "claude/projects/p/normal.jsonl", assistant(at(130min), "m5", "r5", claude_usage(5, 0, 0, 0)));
  append(dir / "claude/projects/p/huge.jsonl", assistant(at(130min), "m6", "r6", claude_usage(7, 0, 0, 0)));
  run(c);
  EXPECT_EQ(totals(c, "claude_code", "normal"), (Totals{3, 16, 22, 33, 44, 0, 0}));
  EXPECT_EQ(count(c, "SELECT input FROM usage_hourly WHERE session_id='huge' ORDER BY hour DESC"), 7);
}

// The service may send any 32-bit look-back. One that reaches past the clock's range means
// "everything", never a cut-off that wrapped around into the future.
TEST_F(Scan, ALookBackBeyondTheClocksRangeReadsEverything) {
  dir.write("claude/projects/p/s.jsonl",
            assistant(ago(1h), "m1", "r1", claude_usage(10, 1, 0, 0)) +
                assistant(ago(24h * 3650), "m0", "r0", claude_usage(5, 1, 0, 0)));
  for (const std::uint32_t days : {106'752u, 365'000u, 4'294'967'295u}) {
    fs::remove_all(dir / "data");
    Collector c = open(days);
    const ScanSummary s = run(c);
    EXPECT_EQ(s.files_read, 1u) << days;
    EXPECT_EQ(totals(c, "claude_code"), (Totals{2, 15, 2, 0, 0, 0, 0})) << days;
  }
}

TEST_F(Scan, CodexCountsAcceptedTokenEventsAndSkipsAForksCopiedHistory) {
  const json e1 = codex_usage(100, 40, 10, 5), t1 = codex_usage(100, 40, 10, 5);
  const json e2 = codex_usage(200, 150, 20, 30), t2 = codex_usage(300, 190, 30, 35);
  Rollout parent("p", ago(60min));
  parent.event(ago(59min), e1, t1).event(ago(59min), e1, t1).event(ago(58min), e2, t2);
  dir.write("codex/sessions/2026/01/01/rollout-a-p.jsonl", parent.text);
  Rollout fork("f", ago(30min), "p");
  fork.event(ago(30min), e1, t1)
      .event(ago(30min), e2, t2)
      .event(ago(29min), codex_usage(50, 0, 5, 0), codex_usage(350, 190, 35, 35));
  dir.write("codex/sessions/2026/01/01/rollout-b-f.jsonl", fork.text);

  Collector c = open(30);
  const ScanSummary s = run(c);
  EXPECT_EQ(s.records, 5u);
  EXPECT_EQ(totals(c, "codex", "p"), (Totals{2, 110, 30, 190, 0, 0, 25}));
  EXPECT_EQ(totals(c, "codex", "f"), (Totals{1, 50, 5, 0, 0, 0, 0}));

  const std::string before = snapshot(c);
  EXPECT_EQ(run(c).bytes_read, 0u);
  EXPECT_EQ(snapshot(c), before);
}

TEST_F(Scan, ACodexReReadKeepsHistoryOlderThanTheLookBack) {
  Rollout r("q", ago(72h));
  r.event(ago(72h), codex_usage(1000, 0, 100, 0), codex_usage(1000, 0, 100, 0))
      .event(ago(1h), codex_usage(10, 0, 1, 0), codex_usage(1010, 0, 101, 0));
  const fs::path file = dir.write("codex/sessions/rollout-x-q.jsonl.zst", zstd(r.text));
  {
    Collector c = open(7);
    run(c);
    EXPECT_EQ(totals(c, "codex"), (Totals{2, 1010, 101, 0, 0, 0, 0}));
  }
  // The look-back shrinks to one day and the compressed rollout grows, so it is read again whole.
  Collector c = open(1);
  const std::string old_hour = hour_key(now - 72h);
  r.event(ago(30min), codex_usage(20, 0, 2, 0), codex_usage(1030, 0, 103, 0));
  dir.write("codex/sessions/rollout-x-q.jsonl.zst", zstd(r.text));
  const ScanSummary s = run(c);
  EXPECT_EQ(s.records, 2u);
  EXPECT_EQ(totals(c, "codex"), (Totals{3, 1030, 103, 0, 0, 0, 0}));
  // The old hour keeps its counts and its version: no correction erases it at the service.
  expect_first_version(c, "codex", old_hour, 1000);
}

// Streams `head`, then `filler` `times` over, then `tail` through one zstd frame, without holding
// the whole text in memory.
std::string zstd_stream(const std::string& head, const std::string& filler, std::uint64_t times,
                        const std::string& tail) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  std::string packed;
  std::string out(ZSTD_CStreamOutSize(), '\0');
  const auto feed = [&](std::string_view in, ZSTD_EndDirective mode) {
    ZSTD_inBuffer ib{in.data(), in.size(), 0};
    for (;;) {
      ZSTD_outBuffer ob{out.data(), out.size(), 0};
      const std::size_t left = ZSTD_compressStream2(cctx, &ob, &ib, mode);
      if (ZSTD_isError(left)) throw std::runtime_error(ZSTD_getErrorName(left));
      packed.append(out.data(), ob.pos);
      if (mode == ZSTD_e_end ? left == 0 : ib.pos == ib.size) break;
    }
  };
  feed(head, ZSTD_e_continue);
  for (std::uint64_t i = 0; i < times; ++i) feed(filler, ZSTD_e_continue);
  feed(tail, ZSTD_e_end);
  ZSTD_freeCCtx(cctx);
  return packed;
}

TEST_F(Scan, ACompressedRolloutPastTheOutputCapIsReadUpToItAndOnlyOnce) {
  Rollout r("big", ago(2h));
  r.event(ago(2h), codex_usage(100, 0, 10, 0), codex_usage(100, 0, 10, 0));
  Rollout beyond("big", ago(2h));
  beyond.event(ago(1h), codex_usage(5, 0, 1, 0), codex_usage(105, 0, 11, 0));
  const std::string filler = std::string((1u << 20) - 1, ' ') + "\n";
  dir.write("codex/sessions/rollout-x-big.jsonl.zst",
            zstd_stream(r.text, filler, kCompressedOutputCap / filler.size(), beyond.text));

  Collector c = open(30);
  const ScanSummary s1 = run(c);
  EXPECT_EQ(s1.files_failed, 0u);
  EXPECT_EQ(c.stats[Tool::codex].last_error, std::nullopt);
  EXPECT_EQ(s1.records, 1u);
  EXPECT_EQ(totals(c, "codex"), (Totals{1, 100, 10, 0, 0, 0, 0}));

  const ScanSummary s2 = run(c);
  EXPECT_EQ(s2.bytes_read, 0u);
  EXPECT_EQ(s2.files_done, s2.files_total);
}

// New parsing rules read every file again, but only within the look-back: the hours before it
// keep their records, counts and versions instead of being corrected to zero at the service.
TEST_F(Scan, AParserVersionChangeKeepsHistoryOlderThanTheLookBack) {
  dir.write("claude/projects/p/s.jsonl", assistant(ago(24h * 60), "m0", "r0", claude_usage(1000, 100, 0, 0)) +
                                             assistant(ago(1h), "m1", "r1", claude_usage(10, 1, 0, 0)));
  const std::string old_hour = hour_key(now - 24h * 60);
  {
    Collector c = open(90);
    run(c);
    EXPECT_EQ(totals(c, "claude_code"), (Totals{2, 1010, 101, 0, 0, 0, 0}));
    meta_set(c.db(), "parser_version", "0").value();
  }
  Collector c = open(30);
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM files"), 0);
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM recs"), 1);  // the old one, which no re-read restores
  const ScanSummary s = run(c);
  EXPECT_EQ(s.records, 1u);
  EXPECT_EQ(totals(c, "claude_code"), (Totals{2, 1010, 101, 0, 0, 0, 0}));
  expect_first_version(c, "claude_code", old_hour, 1000);
  EXPECT_EQ(count(c, "SELECT MAX(version) FROM usage_hourly"), 1);
}

// A page of the record table ruined on disk fails every write to it. The store is moved aside at
// the scan that finds it, a fresh one takes its place, and the next scan reads everything again.
TEST_F(Scan, AStoreFoundCorruptByAScanIsReplacedAndReadAgain) {
  ruin_records_under_new_lines();

  Collector c = open(30);
  testing::internal::CaptureStderr();
  const auto failed = scan(c, clocks);
  const std::string said = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, ErrorKind::store_corrupt);
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;

  const ScanSummary again = run(c);
  EXPECT_EQ(again.files_failed, 0u);
  EXPECT_EQ(totals(c, "claude_code"), (Totals{2, 15, 2, 0, 0, 0, 0}));
  std::size_t kept = 0;
  for (const auto& entry : fs::directory_iterator(dir / "data")) {
    if (entry.path().filename().string().starts_with("collector.sqlite.corrupt-")) ++kept;
  }
  EXPECT_EQ(kept, 1u);
}

// Only Vigil's own store is ever moved aside: an assistant's damaged database fails as a file.
TEST_F(Scan, ADamagedOpenCodeDatabaseFailsOnlyItself) {
  dir.write("opencode/opencode.db", std::string(8192, 'x'));
  CollectorConfig config;
  config.data_dir = dir / "data";
  config.roots = ToolRoots{};
  config.roots->by_tool[Tool::opencode] = {dir / "opencode"};
  auto c = open_store(config);
  ASSERT_TRUE(c);
  c->git_path = GitLocation{true, std::nullopt};
  c->db().exec("INSERT INTO meta(k,v) VALUES('mine','kept')");
  const ScanSummary s = run(*c);
  EXPECT_EQ(s.files_failed, 1u);
  EXPECT_EQ(c->stats[Tool::opencode].last_error, "opencode.db: file is not a database");
  EXPECT_EQ(meta_get(c->db(), "mine").value(), "kept");
}

TEST_F(Scan, AFileThatFailsHalfWayLeavesNothingAndIsReadAgain) {
  dir.write("claude/projects/p/good.jsonl", assistant(ago(20min), "m1", "r1", claude_usage(10, 10, 0, 0)));
  dir.write("claude/projects/p/bad.jsonl", assistant(ago(10min), "m2", "r2", claude_usage(5, 5, 0, 0)));
  Collector c = open(30);
  // The bad file's records are written before its session, whose insert then fails.
  c.db().exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON sessions WHEN NEW.session_id='bad' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");

  const ScanSummary s1 = run(c);
  EXPECT_EQ(s1.files_failed, 1u);
  EXPECT_EQ(s1.files_done, 1u);
  EXPECT_EQ(c.stats[Tool::claude_code].last_error, "bad.jsonl: refused");
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM recs WHERE session_id='bad'"), 0);
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM files WHERE path LIKE '%bad.jsonl'"), 0);
  EXPECT_EQ(totals(c, "claude_code"), (Totals{1, 10, 10, 0, 0, 0, 0}));

  c.db().exec("DROP TRIGGER refuse");
  const ScanSummary s2 = run(c);
  EXPECT_EQ(s2.files_failed, 0u);
  EXPECT_EQ(c.stats[Tool::claude_code].last_error, std::nullopt);
  EXPECT_EQ(totals(c, "claude_code"), (Totals{2, 15, 15, 0, 0, 0, 0}));
}

TEST_F(Scan, AFileWhoseWritesFailLeavesTheOtherFilesOfItsScanStoredOnce) {
  dir.write("claude/projects/p/a.jsonl", assistant(ago(30min), "m1", "r1", claude_usage(1, 1, 0, 0)));
  dir.write("claude/projects/p/bad.jsonl", assistant(ago(20min), "m2", "r2", claude_usage(5, 5, 0, 0)));
  const auto late =
      dir.write("claude/projects/p/c.jsonl", assistant(ago(10min), "m3", "r3", claude_usage(100, 100, 0, 0)));
  Collector c = open(30);
  // a.jsonl is written before bad.jsonl's session insert fails, and c.jsonl after it.
  c.db().exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON sessions WHEN NEW.session_id='bad' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  const auto stored = [&] {
    return std::to_string(count(c, "SELECT COUNT(*) FROM recs WHERE session_id='bad'")) + " bad recs, " +
           std::to_string(count(c, "SELECT COUNT(*) FROM files WHERE path LIKE '%bad.jsonl'")) +
           " bad files, " + std::to_string(count(c, "SELECT COUNT(*) FROM recs")) + " recs";
  };

  const ScanSummary s1 = run(c);
  EXPECT_EQ(s1.files_failed, 1u);
  EXPECT_EQ(s1.files_read, 2u);
  EXPECT_EQ(s1.records, 2u);
  EXPECT_EQ(c.stats[Tool::claude_code].last_error, "bad.jsonl: refused");
  EXPECT_EQ(stored(), "0 bad recs, 0 bad files, 2 recs");
  EXPECT_EQ(totals(c, "claude_code"), (Totals{2, 101, 101, 0, 0, 0, 0}));

  // While the file keeps failing, the others' new lines are still stored.
  append(late, assistant(ago(5min), "m4", "r4", claude_usage(1000, 0, 0, 0)));
  const ScanSummary s2 = run(c);
  EXPECT_EQ(s2.files_failed, 1u);
  EXPECT_EQ(s2.files_read, 1u);
  EXPECT_EQ(stored(), "0 bad recs, 0 bad files, 3 recs");
  EXPECT_EQ(totals(c, "claude_code"), (Totals{3, 1101, 101, 0, 0, 0, 0}));

  c.db().exec("DROP TRIGGER refuse");
  const ScanSummary s3 = run(c);
  EXPECT_EQ(s3.files_failed, 0u);
  EXPECT_EQ(stored(), "1 bad recs, 1 bad files, 4 recs");
  EXPECT_EQ(totals(c, "claude_code"), (Totals{4, 1106, 106, 0, 0, 0, 0}));
  // Nothing fails any more, so nothing is read twice either.
  EXPECT_EQ(run(c).bytes_read, 0u);
}

TEST_F(Scan, AStoreFailureAfterTheFilesStoresNothingOfTheScan) {
  dir.write("claude/projects/p/s.jsonl", assistant(ago(20min), "m1", "r1", claude_usage(10, 10, 0, 0)));
  Collector c = open(30);
  c.db().exec("CREATE TRIGGER refuse BEFORE INSERT ON usage_hourly BEGIN SELECT RAISE(ABORT, 'full'); END");
  const auto failed = scan(c, clocks);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "full");
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM files") + count(c, "SELECT COUNT(*) FROM recs") +
                count(c, "SELECT COUNT(*) FROM sessions"),
            0);
  EXPECT_TRUE(c.stats.empty());
  EXPECT_TRUE(meta_get(c.db(), "installed_at").value().has_value());  // the one write that stays

  c.db().exec("DROP TRIGGER refuse");
  EXPECT_EQ(run(c).files_read, 1u);  // the same bytes are read again
  EXPECT_EQ(totals(c, "claude_code"), (Totals{1, 10, 10, 0, 0, 0, 0}));
}

TEST_F(Scan, WholeFilesAreReadAgainOnlyWhenChangedAndTooLargeOnesFail) {
  const auto thread = [&](int input) {
    return R"({"id":"T-1","messages":[{"role":"assistant","usage":{"model":"claude-x","timestamp":")" +
           ago(10min) + R"(","inputTokens":)" + std::to_string(input) + R"(,"outputTokens":2}}]})";
  };
  const auto file = dir.write("amp/T-1.json", thread(10));
  fs::resize_file(dir.write("amp/T-big.json", ""), kWholeFileCap + 1);  // sparse: nothing is read
  // The Claude Code account sits beside the transcripts' home; new sessions carry its reference.
  dir.write("claude/.claude.json",
            R"({"oauthAccount":{"emailAddress":"dev@example.com","accountUuid":"u-1"}})");
  dir.write("claude/projects/p/s.jsonl", assistant(ago(5min), "m1", "r1", claude_usage(1, 1, 0, 0)));

  Collector c = open(30);
  const ScanSummary s1 = run(c);
  EXPECT_EQ(s1.files_failed, 1u);
  EXPECT_EQ(c.stats[Tool::amp].last_error, "T-big.json: file over size cap");
  EXPECT_EQ(totals(c, "amp"), (Totals{1, 10, 2, 0, 0, 0, 0}));
  EXPECT_EQ(count(c,
                  "SELECT COUNT(*) FROM accounts a JOIN sessions s ON s.account_ref=a.account_ref "
                  "WHERE a.tool='claude_code' AND a.email='dev@example.com' AND s.session_id='s'"),
            1);

  EXPECT_EQ(run(c).bytes_read, 0u);        // the big file fails again, before anything is read
  dir.write("amp/T-1.json", thread(250));  // another size: same-size rewrites look unchanged
  const ScanSummary s3 = run(c);
  EXPECT_EQ(s3.bytes_read, fs::file_size(file));
  EXPECT_EQ(totals(c, "amp"), (Totals{1, 250, 2, 0, 0, 0, 0}));
}

// CLAUDE_CONFIG_DIR is often written with a trailing "/": the account file beside the home (in
// the profile folder) must still be found, and the sessions must carry its reference.
TEST_F(Scan, AClaudeHomeSpelledWithATrailingSeparatorFindsTheAccountBesideIt) {
  dir.write("home/.claude.json",
            R"({"oauthAccount":{"emailAddress":"dev@example.com","accountUuid":"u-1"}})");
  dir.write("home/.claude/projects/p/s.jsonl", assistant(ago(5min), "m1", "r1", claude_usage(1, 1, 0, 0)));
  for (const std::string suffix : {"/", "//", "/."}) {
    fs::remove_all(dir / "data");
    CollectorConfig config;
    config.data_dir = dir / "data";
    config.roots = ToolRoots{};
    config.roots->claude_homes = {(dir / "home/.claude").string() + suffix};
    auto c = open_store(config);
    ASSERT_TRUE(c) << c.error().message;
    EXPECT_EQ(c->roots.claude_homes.front(), dir / "home/.claude") << suffix;
    c->git_path = GitLocation{true, std::nullopt};
    run(*c);
    EXPECT_EQ(count(*c,
                    "SELECT COUNT(*) FROM accounts a JOIN sessions s ON s.account_ref=a.account_ref "
                    "WHERE a.tool='claude_code' AND a.email='dev@example.com' AND s.session_id='s'"),
              1)
        << suffix;
  }
}

TEST_F(Scan, ABacklogIsReadNewestFirstOverScansThatStopAtTheDeadline) {
  const auto oldest =
      dir.write("claude/projects/p/a.jsonl", assistant(ago(3h), "m1", "r1", claude_usage(1, 0, 0, 0)));
  const auto middle =
      dir.write("claude/projects/p/b.jsonl", assistant(ago(2h), "m2", "r2", claude_usage(2, 0, 0, 0)));
  const auto newest =
      dir.write("claude/projects/p/c.jsonl", assistant(ago(1h), "m3", "r3", claude_usage(4, 0, 0, 0)));
  const auto t = fs::file_time_type::clock::now();
  fs::last_write_time(oldest, t - 3h);
  fs::last_write_time(middle, t - 2h);
  fs::last_write_time(newest, t - 1h);

  Collector c = open(30);
  tick = 1s;  // the deadline passes after the first file of each scan
  std::vector<std::int64_t> inputs;
  int scans = 0;
  for (bool more = true; more && scans < 10; ++scans) {
    const ScanSummary s = run(c);
    more = s.more;
    inputs.push_back(totals(c, "claude_code").input);
  }
  EXPECT_EQ(inputs, (std::vector<std::int64_t>{4, 6, 7}));
}

// The program ends while a history is imported: a scan asked to stop reads nothing more, as if its
// deadline had passed, and the next start goes on where it stopped.
TEST_F(Scan, AScanAskedToStopEndsAsAtItsDeadline) {
  dir.write("claude/projects/p/a.jsonl", assistant(ago(2h), "m1", "r1", claude_usage(1, 0, 0, 0)));
  dir.write("claude/projects/p/b.jsonl", assistant(ago(1h), "m2", "r2", claude_usage(2, 0, 0, 0)));
  Collector c = open(30);
  std::stop_source ending;
  c.stop = ending.get_token();
  ending.request_stop();
  const ScanSummary stopped = run(c);
  EXPECT_TRUE(stopped.more);
  EXPECT_EQ(stopped.files_read, 0u);
  EXPECT_EQ(totals(c, "claude_code").input, 0);

  c.stop = std::stop_token();
  const ScanSummary next = run(c);
  EXPECT_FALSE(next.more);
  EXPECT_EQ(totals(c, "claude_code").input, 3);
}

// A scan opens the store after a damaged one was moved aside, and finds it damaged again: a fresh
// store takes its place. The program is asked to end once that scan has read its file, when the
// git pass looks at the wall clock: the pass stops as at its deadline and what the scan read is
// kept. The handle in the store's place still hears the stop: a further scan reads nothing.
TEST_F(Scan, AStopReachesAScanWhoseStoreWasReplaced) {
  dir.write("claude/projects/p/a.jsonl", assistant(ago(2h), "m1", "r1", claude_usage(1, 0, 0, 0)));
  dir.write("data/collector.sqlite", std::string(8192, 'x'));
  Collector c;  // as a replacement leaves it when no fresh store opened
  c.config = config(30);
  c.git_path = GitLocation{true, std::nullopt};
  std::stop_source ending;
  c.stop = ending.get_token();
  const ScanClocks quitting{clocks.monotonic, [&] {
                              if (c.has_store() && count(c, "SELECT COUNT(*) FROM sessions") > 0)
                                ending.request_stop();
                              return now;
                            }};

  testing::internal::CaptureStderr();
  const auto stopped = scan(c, quitting);
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(stopped) << stopped.error().message;
  EXPECT_TRUE(ending.stop_requested());
  EXPECT_EQ(stopped->files_read, 1u);
  EXPECT_TRUE(stopped->more);
  EXPECT_EQ(totals(c, "claude_code").input, 1);
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM sessions WHERE git_checked IS NOT NULL"), 0);

  dir.write("claude/projects/p/b.jsonl", assistant(ago(1h), "m2", "r2", claude_usage(2, 0, 0, 0)));
  const ScanSummary after = run(c);
  EXPECT_EQ(after.files_read, 0u);
  EXPECT_TRUE(after.more);
}

// A store found damaged by a scan while no fresh one can be made (its folder cannot be written)
// leaves the handle without a store: the scans after it fail until the folder is usable again, and
// then open a fresh store and read everything into it.
TEST_F(Scan, AStoreThatCouldNotBeReplacedIsOpenedByALaterScan) {
  ruin_records_under_new_lines();
  Collector c = open(30);
  fs::rename(dir / "data", dir / "elsewhere");
  dir.write("data", "");  // a file where the store's folder would be made again

  testing::internal::CaptureStderr();
  const auto damaged = scan(c, clocks);
  const auto unusable = scan(c, clocks);
  testing::internal::GetCapturedStderr();
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().kind, ErrorKind::store_corrupt);
  EXPECT_FALSE(c.has_store());
  ASSERT_FALSE(unusable);
  EXPECT_EQ(unusable.error().kind, ErrorKind::io);

  fs::remove(dir / "data");
  const ScanSummary fresh = run(c);
  EXPECT_EQ(fresh.files_read, 1u);
  EXPECT_EQ(totals(c, "claude_code"), (Totals{2, 15, 2, 0, 0, 0, 0}));
}

// An import over several scans keeps the larger page cache and the longer log between them (the
// log's bound in bytes, whatever the size of the store's pages); the store's connection is back to
// its everyday 4,000 KiB and 1,000 pages once a scan finds nothing left to read.
TEST_F(Scan, TheImportsPageCacheLastsUntilNothingIsLeft) {
  dir.write("claude/projects/p/a.jsonl", assistant(ago(2h), "m1", "r1", claude_usage(1, 0, 0, 0)));
  dir.write("claude/projects/p/b.jsonl", assistant(ago(1h), "m2", "r2", claude_usage(2, 0, 0, 0)));
  Collector c = open(30);
  const auto cache_kib = [&] { return count(c, "PRAGMA cache_size"); };
  const auto log_bytes = [&] { return count(c, "PRAGMA wal_autocheckpoint") * count(c, "PRAGMA page_size"); };
  EXPECT_EQ(cache_kib(), -4000);
  tick = 1s;  // one file per scan
  EXPECT_TRUE(run(c).more);
  EXPECT_EQ(cache_kib(), -32768);
  EXPECT_EQ(log_bytes(), 64 << 20);
  for (int scans = 0; scans < 10 && run(c).more; ++scans) {
  }
  EXPECT_EQ(cache_kib(), -4000);
  EXPECT_EQ(count(c, "PRAGMA wal_autocheckpoint"), 1000);
  EXPECT_EQ(totals(c, "claude_code").input, 3);
}

}  // namespace
}  // namespace vigil
