// The scan end to end: opens (or creates) a store, runs scans until no work is left and prints one
// JSON line with what they did. The assistants' folders come from the usual environment
// (CLAUDE_CONFIG_DIR, CODEX_HOME, HOME ...), so a corpus from bench_corpus is scanned with
//
//   HOME=DIR/home bench_scan_bench --store STORE [--capture] [--lookback DAYS] [--rescans N] [--no-git]
//   [--totals] [--budget-only]
//
// A second run on the same store measures a re-scan with nothing new in a fresh process;
// "rescan_ms" is the mean of N more scans with nothing new (1 by default) at the end of every run,
// in a warmed-up process. --no-git leaves git out of the git pass; --totals adds the stored token
// totals per tool. --budget-only stops the scans' clock, so that each scan ends on its read budget
// alone: the corpus is cut into the same scans however fast the machine (or callgrind) runs, and
// instruction counts of two builds compare.
#include <sys/resource.h>

#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "collector/scan.hpp"
#include "collector/store.hpp"

namespace {

using nlohmann::json;

// Summed with the store's `sat_sum`, as the store sums its own rows: an hour may hold a count at the
// 64-bit limit, and plain SUM fails the whole query on adding to it.
json tool_totals(SQLite::Database& db) {
  json out = json::object();
  SQLite::Statement q(db,
                      "SELECT tool, sat_sum(requests), sat_sum(input), sat_sum(output), sat_sum(cache_read), "
                      "sat_sum(cw5), sat_sum(cw1h), sat_sum(reasoning) FROM usage_hourly GROUP BY tool "
                      "ORDER BY tool");
  while (q.executeStep()) {
    out[q.getColumn(0).getString()] = {
        {"requests", q.getColumn(1).getInt64()}, {"input", q.getColumn(2).getInt64()},
        {"output", q.getColumn(3).getInt64()},   {"cache_read", q.getColumn(4).getInt64()},
        {"cw5", q.getColumn(5).getInt64()},      {"cw1h", q.getColumn(6).getInt64()},
        {"reasoning", q.getColumn(7).getInt64()}};
  }
  return out;
}

// User and system time of the whole process: steadier than wall time on a busy machine.
double cpu_seconds(const rusage& u) {
  const auto secs = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return secs(u.ru_utime) + secs(u.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  vigil::configure_sqlite();  // as the program does at start
  vigil::CollectorConfig config;
  bool totals = false;
  int rescans = 1;
  bool git = true;
  vigil::ScanClocks clocks;
  bool budget_only = false;
  // The time the running scan began, at which its clock stands still under --budget-only. The git
  // pass checks its deadline (2 s after the scan's time) on the real clock, so the clock stands at
  // the real start of each scan.
  vigil::SteadyTime scan_began{};
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--store" && i + 1 < argc) {
      config.data_dir = argv[++i];
    } else if (flag == "--capture") {
      config.capture_content = true;
    } else if (flag == "--lookback" && i + 1 < argc) {
      config.lookback_days = static_cast<std::uint32_t>(std::stoul(argv[++i]));
    } else if (flag == "--rescans" && i + 1 < argc) {
      rescans = std::max(1, std::stoi(argv[++i]));
    } else if (flag == "--no-git") {
      git = false;
    } else if (flag == "--totals") {
      totals = true;
    } else if (flag == "--budget-only") {
      budget_only = true;
    } else {
      std::cerr << "usage: bench_scan_bench --store DIR [--capture] [--lookback DAYS] [--rescans N] "
                   "[--no-git] [--totals] [--budget-only]\n";
      return 2;
    }
  }
  if (config.data_dir.empty()) {
    std::cerr << "--store DIR is required\n";
    return 2;
  }

  auto opened = vigil::open_store(config);
  if (!opened) {
    std::cerr << "open_store: " << opened.error().message << "\n";
    return 1;
  }
  vigil::Collector& collector = *opened;
  // Without git the git pass only stamps its sessions: the scan's own work, without the child
  // processes that the user's repositories cost.
  if (!git) collector.git_path = vigil::GitLocation{true, std::nullopt};
  if (budget_only) clocks.monotonic = [&scan_began] { return scan_began; };
  const auto run_scan = [&] {
    scan_began = std::chrono::steady_clock::now();
    return vigil::scan(collector, clocks);
  };

  std::uint64_t bytes = 0, records = 0, files_read = 0, failed = 0, scans = 0;
  std::uint32_t files = 0;
  const auto start = std::chrono::steady_clock::now();
  for (bool more = true; more; ++scans) {
    auto s = run_scan();
    if (!s) {
      std::cerr << "scan: " << s.error().message << "\n";
      return 1;
    }
    bytes += s->bytes_read;
    records += s->records;
    files_read += s->files_read;
    failed += s->files_failed;
    files = s->files_total;
    more = s->more;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  // One more scan with nothing new, in a process that has scanned before: the steady state of the
  // collector thread, where the first scan of a fresh process also pays for faulting in its heap.
  const auto again = std::chrono::steady_clock::now();
  for (int i = 0; i < rescans; ++i) {
    if (auto s = run_scan(); !s || s->bytes_read != 0) {
      std::cerr << "re-scan: " << (s ? "read new bytes" : s.error().message) << "\n";
      return 1;
    }
  }
  const double rescan_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - again).count() / rescans;

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto sessions = collector.db().execAndGet("SELECT COUNT(*) FROM sessions").getInt64();

  json out = {{"files", files},
              {"files_read", files_read},
              {"files_failed", failed},
              {"bytes_read", bytes},
              {"usage_records", records},
              {"sessions", sessions},
              {"scans", scans},
              {"seconds", seconds},
              {"rescan_ms", rescan_ms},
              {"mb_per_s", seconds > 0 ? static_cast<double>(bytes) / (1 << 20) / seconds : 0.0},
              {"cpu_seconds", cpu_seconds(usage)},
              {"peak_rss_mb", static_cast<double>(usage.ru_maxrss) / 1024.0},
              {"capture", config.capture_content}};
  if (totals) out["totals"] = tool_totals(collector.db());
  std::cout << out.dump() << "\n";
  return 0;
}
