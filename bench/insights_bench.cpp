// The statistics and session views over a large generated store: many sessions with sub-agents
// and projects, and many quarter-hour rows across tools and models, priced by the built-in list.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

#include "collector/insights/input.hpp"
#include "collector/insights/prices.hpp"
#include "collector/insights/session_list.hpp"
#include "collector/insights/statistics.hpp"
#include "collector/store.hpp"
#include "collector/util/time.hpp"

namespace {

using namespace vigil;

constexpr int kSessions = 20'000;
constexpr int kQuartersPerSession = 40;             // 800,000 usage rows
constexpr std::int64_t kStart = 1'767'225'600'000;  // 2026-01-01T00:00:00Z

struct Model {
  const char* tool;
  const char* name;
};
constexpr std::array<Model, 8> kModels = {{
    {"claude_code", "claude-opus-4-5-20251101"},
    {"claude_code", "claude-sonnet-4-5"},
    {"claude_code", "claude-haiku-4-5"},
    {"codex", "gpt-5.1"},
    {"codex", "gpt-5-mini"},
    {"gemini_cli", "gemini-2.5-pro"},
    {"opencode", "qwen3-coder"},
    {"opencode", ""},
}};

// Generated once per process; removed at exit.
class BenchStore {
 public:
  BenchStore() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vigil-bench-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    CollectorConfig config;
    config.data_dir = dir_;
    config.roots = ToolRoots{};
    auto c = open_store(std::move(config));
    if (!c) throw std::runtime_error(c.error().message);
    fill(*c->conn);
  }
  ~BenchStore() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  LocalData load() const {
    auto ro = open_store_readonly(dir_);
    if (!ro) throw std::runtime_error(ro.error().message);
    auto data = read_local_data(**ro);
    if (!data) throw std::runtime_error(data.error().message);
    return std::move(*data);
  }

 private:
  static void fill(SQLite::Database& db) {
    std::mt19937_64 rng(42);
    SQLite::Transaction tx(db);
    SQLite::Statement session(
        db,
        "INSERT INTO sessions(tool,session_id,started_at,last_activity_at,name,cwd,git_branch,"
        "parent_session_id) VALUES(?1,?2,?3,?4,?5,?6,?7,?8)");
    SQLite::Statement quarter(
        db,
        "INSERT OR IGNORE INTO usage_q(tool,session_id,q,model,tier,route,requests,input,"
        "output,cache_read,cw5,cw1h,reasoning) "
        "VALUES(?1,?2,?3,?4,'standard','',?5,?6,?7,?8,?9,?10,?11)");
    for (int s = 0; s < kSessions; ++s) {
      const auto& family = kModels[static_cast<std::size_t>(s) % kModels.size()];
      const std::string id = "session-" + std::to_string(s);
      const std::int64_t begin = kStart + static_cast<std::int64_t>(rng() % (90ULL * 96)) * kQuarterMs;
      session.bind(1, family.tool);
      session.bind(2, id);
      session.bind(3, format_ms_utc(from_unix_ms(begin)));
      session.bind(4, format_ms_utc(from_unix_ms(begin + kQuartersPerSession * kQuarterMs)));
      if (s % 3 == 0) {
        session.bind(5, "project-" + std::to_string(s % 97));
      } else {
        session.bind(5);
      }
      session.bind(6, "/home/dev/src/repo-" + std::to_string(s % 211));
      session.bind(7, "feature/" + std::to_string(s % 13));
      if (s % 5 == 4) {
        session.bind(8, "session-" + std::to_string(s - 1));  // a sub-agent of the previous session
      } else {
        session.bind(8);
      }
      session.exec();
      session.reset();
      for (int i = 0; i < kQuartersPerSession; ++i) {
        const auto& model =
            kModels[(static_cast<std::size_t>(s) + static_cast<std::size_t>(i % 2)) % kModels.size()];
        quarter.bind(1, family.tool);
        quarter.bind(2, id);
        quarter.bind(3, quarter_key(from_unix_ms(begin + i * kQuarterMs)));
        quarter.bind(4, model.tool == std::string_view(family.tool) ? model.name : family.name);
        quarter.bind(5, static_cast<std::int64_t>(1 + rng() % 20));
        for (int c = 6; c <= 11; ++c) quarter.bind(c, static_cast<std::int64_t>(rng() % 50'000));
        quarter.exec();
        quarter.reset();
      }
    }
    tx.commit();
  }

  std::filesystem::path dir_;
};

const BenchStore& store() {
  static const BenchStore s;
  return s;
}

const LocalData& data() {
  static const LocalData d = store().load();
  return d;
}

Filter month() {
  return Filter{std::nullopt, kStart + 30LL * 86'400'000, kStart + 60LL * 86'400'000, std::nullopt};
}

void BM_ReadLocalData(benchmark::State& state) {
  store();
  for (auto _ : state) benchmark::DoNotOptimize(store().load());
  state.counters["rows"] = static_cast<double>(data().rows.size());
}
BENCHMARK(BM_ReadLocalData)->Unit(benchmark::kMillisecond);

void BM_ModelStats(benchmark::State& state) {
  const auto prices = bundled_price_list();
  const auto& d = data();
  for (auto _ : state) benchmark::DoNotOptimize(model_stats(d, prices, month()));
}
BENCHMARK(BM_ModelStats)->Unit(benchmark::kMillisecond);

void BM_ProjectStats(benchmark::State& state) {
  const auto prices = bundled_price_list();
  const auto& d = data();
  for (auto _ : state) benchmark::DoNotOptimize(project_stats(d, prices, month()));
}
BENCHMARK(BM_ProjectStats)->Unit(benchmark::kMillisecond);

void BM_ProjectFilteredModelStats(benchmark::State& state) {
  const auto prices = bundled_price_list();
  const auto& d = data();
  auto f = month();
  f.project = "project-3";
  for (auto _ : state) benchmark::DoNotOptimize(model_stats(d, prices, f));
}
BENCHMARK(BM_ProjectFilteredModelStats)->Unit(benchmark::kMillisecond);

void BM_LastActiveByTool(benchmark::State& state) {
  const auto& d = data();
  for (auto _ : state) benchmark::DoNotOptimize(last_active_by_tool(d, month()));
}
BENCHMARK(BM_LastActiveByTool)->Unit(benchmark::kMillisecond);

void BM_SessionListSearch(benchmark::State& state) {
  const auto prices = bundled_price_list();
  const auto& d = data();
  const TitleFn title = [](std::string_view, std::string_view id) { return std::optional<std::string>(id); };
  for (auto _ : state) {
    benchmark::DoNotOptimize(session_list(d, prices, month(), "feature/7", "cost", 50, 0, title));
  }
}
BENCHMARK(BM_SessionListSearch)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
