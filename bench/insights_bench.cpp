// The local insight views over a store the size of a heavy user's history: 5,000 sessions (two in
// five of them sub-agents of their group's first session) over 90 days, 100,000 quarter-hour rows
// across four tools and seven models, with projects, branches and titles. Each view is measured
// alone over an already loaded input, and again with the load, since the application reads the
// store afresh for every request.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/time.hpp"
#include "collector/insights/input.hpp"
#include "collector/insights/prices.hpp"
#include "collector/insights/session_list.hpp"
#include "collector/insights/statistics.hpp"
#include "collector/store.hpp"
#include "generated_store.hpp"

namespace {

using namespace vigil;

constexpr int kSessions = 5'000;
constexpr int kGroup = 5;                // sessions 3 and 4 of a group are sub-agents of session 0
constexpr int kQuartersPerSession = 20;  // 100,000 usage rows
constexpr std::int64_t kDayMs = 86'400'000;
constexpr std::int64_t kStart = 1'767'225'600'000;  // 2026-01-01T00:00:00Z
constexpr std::int64_t kHistoryDays = 90;

struct Model {
  const char* tool;
  const char* name;
};
// Sessions alternate between the two models of their tool's pair.
constexpr std::array<Model, 8> kModels = {{
    {"claude_code", "claude-opus-4-5-20251101"},
    {"claude_code", "claude-sonnet-4-5"},
    {"claude_code", "claude-haiku-4-5"},
    {"claude_code", "claude-sonnet-4-5"},
    {"codex", "gpt-5.1"},
    {"codex", "gpt-5-mini"},
    {"gemini_cli", "gemini-2.5-pro"},
    {"opencode", "qwen3-coder"},
}};

using bench::kTopics;

// Session ids shaped like the tools' own (UUIDs), derived from the session's number.
std::string session_id(int s) {
  return bench::uuid_of(s);
}

// A title per session, as the application's title callback would find it in the session's file.
class Titles {
 public:
  Titles() {
    for (int s = 0; s < kSessions; ++s) {
      titles_.emplace(session_id(s), std::string(kTopics[static_cast<std::size_t>(s) % kTopics.size()]) +
                                         " in module " + std::to_string(s % 37));
    }
  }
  std::optional<std::string> operator()(std::string_view id) const {
    const auto it = titles_.find(std::string(id));
    if (it == titles_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::unordered_map<std::string, std::string> titles_;
};

// Generated once per process into a temp folder; removed at exit.
class BenchStore {
 public:
  BenchStore() : dir_(bench::make_temp_dir()) { fill(bench::open_generated_store(dir_).db()); }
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
    SQLite::Statement quarter(db,
                              "INSERT INTO usage_q(tool,session_id,q,model,tier,route,requests,input,"
                              "output,cache_read,cw5,cw1h,reasoning) "
                              "VALUES(?1,?2,?3,?4,'standard','',?5,?6,?7,?8,?9,?10,?11)");
    std::int64_t group_begin = 0;
    for (int s = 0; s < kSessions; ++s) {
      const int group = s / kGroup;
      const bool subagent = s % kGroup >= 3;
      const std::size_t pair = static_cast<std::size_t>(group) % 4 * 2;
      const auto& first = kModels[pair];
      const auto& second = kModels[pair + 1];
      // Sub-agents run inside their root's time; the rest start anywhere in the history.
      const std::int64_t begin =
          subagent ? group_begin + static_cast<std::int64_t>(rng() % 8) * kQuarterMs
                   : kStart + static_cast<std::int64_t>(rng() %
                                                        static_cast<std::uint64_t>((kHistoryDays - 1) * 96)) *
                                  kQuarterMs;
      if (s % kGroup == 0) group_begin = begin;
      const std::string id = session_id(s);
      session.bind(1, first.tool);
      session.bind(2, id);
      session.bind(3, format_ms_utc(from_unix_ms(begin)));
      session.bind(4, format_ms_utc(from_unix_ms(begin + kQuartersPerSession * kQuarterMs)));
      if (s % 3 == 0) {
        session.bind(5, "project-" + std::to_string(group % 97));
      } else {
        session.bind(5);
      }
      session.bind(6, "/home/dev/src/repo-" + std::to_string(group % 211));
      session.bind(7, "feature/" + std::to_string(group % 13));
      if (subagent) {
        session.bind(8, session_id(group * kGroup));
      } else {
        session.bind(8);
      }
      session.exec();
      session.reset();
      for (int i = 0; i < kQuartersPerSession; ++i) {
        const auto& model = i % 3 == 2 ? second : first;
        quarter.bind(1, first.tool);
        quarter.bind(2, id);
        quarter.bind(3, quarter_key(from_unix_ms(begin + i * kQuarterMs)));
        quarter.bind(4, model.name);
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

const LocalData& loaded() {
  static const LocalData d = store().load();
  return d;
}

// "Last 90 days" seen from the end of the history: the widest range the views offer, so every
// session is listed and every row counted.
Filter last_90_days() {
  return Filter{std::nullopt, kStart, kStart + kHistoryDays * kDayMs, std::nullopt};
}

const TitleFn& titles() {
  static const Titles all;
  static const TitleFn fn = [](std::string_view, std::string_view id) { return all(id); };
  return fn;
}

// Runs one view per iteration, over the loaded input or over a fresh load of the store.
template <class View>
void measure(benchmark::State& state, View view) {
  const bool with_load = state.range(0) != 0;
  const auto prices = bundled_price_list();
  const auto& data = loaded();
  for (auto _ : state) {
    if (with_load) {
      const LocalData fresh = store().load();
      benchmark::DoNotOptimize(view(fresh, prices));
    } else {
      benchmark::DoNotOptimize(view(data, prices));
    }
  }
  state.SetLabel(with_load ? "with load" : "view only");
}

void BM_LoadInsightInput(benchmark::State& state) {
  store();
  std::size_t rows = 0, sessions = 0;
  for (auto _ : state) {
    const LocalData d = store().load();
    rows = d.rows.size();
    sessions = d.sessions.size();
    benchmark::DoNotOptimize(d);
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["sessions"] = static_cast<double>(sessions);
}
BENCHMARK(BM_LoadInsightInput)->Unit(benchmark::kMillisecond);

void BM_SessionListFirstPage(benchmark::State& state) {
  measure(state, [](const LocalData& d, const PriceList& p) {
    return session_list(d, p, last_90_days(), std::nullopt, "recent", 50, 0, titles());
  });
}
BENCHMARK(BM_SessionListFirstPage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_SessionListSearch(benchmark::State& state) {
  measure(state, [](const LocalData& d, const PriceList& p) {
    return session_list(d, p, last_90_days(), "parser", "recent", 50, 0, titles());
  });
}
BENCHMARK(BM_SessionListSearch)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_SessionListSortByCost(benchmark::State& state) {
  measure(state, [](const LocalData& d, const PriceList& p) {
    return session_list(d, p, last_90_days(), std::nullopt, "cost", 50, 0, titles());
  });
}
BENCHMARK(BM_SessionListSortByCost)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ModelTable(benchmark::State& state) {
  measure(state, [](const LocalData& d, const PriceList& p) { return model_stats(d, p, last_90_days()); });
}
BENCHMARK(BM_ModelTable)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ProjectTable(benchmark::State& state) {
  measure(state, [](const LocalData& d, const PriceList& p) { return project_stats(d, p, last_90_days()); });
}
BENCHMARK(BM_ProjectTable)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
