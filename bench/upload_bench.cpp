// The upload side of a first sync: imports a corpus into a fresh store (as bench_scan_bench does),
// then builds every pending usage batch of every tool, writes its ingest body and acknowledges it,
// until nothing is left, the way the upload rounds drive the outbox (without the network). Prints
// one JSON line: the import's time, and per pass over the pending rows the batches, rows, JSON
// bytes, the time spent building, writing and acknowledging, and MB/s of JSON written.
//
//   HOME=DIR/home bench_upload_bench --store STORE [--repeat N] [--no-git]
//
// STORE should be a new folder. Every pass after the first starts by marking every row unsent
// again, so each pass writes the same bodies.
#include <SQLiteCpp/Database.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench/import_all.hpp"
#include "collector/outbox.hpp"
#include "collector/outbox_json.hpp"
#include "collector/scan.hpp"
#include "collector/store.hpp"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Pass {
  std::uint64_t batches = 0, sessions = 0, usage_rows = 0, other_rows = 0, json_bytes = 0;
  double build_s = 0, write_s = 0, ack_s = 0;

  json to_json() const {
    const double total = build_s + write_s + ack_s;
    const double mb = static_cast<double>(json_bytes) / (1 << 20);
    return {{"batches", batches},
            {"sessions", sessions},
            {"usage_rows", usage_rows},
            {"other_rows", other_rows},
            {"json_mb", mb},
            {"build_s", build_s},
            {"write_s", write_s},
            {"ack_s", ack_s},
            {"seconds", total},
            {"mb_per_s", total > 0 ? mb / total : 0.0},
            {"write_mb_per_s", write_s > 0 ? mb / write_s : 0.0}};
  }
};

// Every pending batch of every tool, in tool order, each acknowledged before the next is built.
// The batches are kept in `kept`.
bool drain(vigil::Collector& collector, Pass& pass, std::vector<vigil::IngestBatch>& kept) {
  for (const vigil::Tool tool : vigil::kAllTools) {
    for (;;) {
      auto start = Clock::now();
      auto built = vigil::build_usage_batch(collector, tool);
      pass.build_s += since(start);
      if (!built) {
        std::cerr << "build_usage_batch: " << built.error().message << "\n";
        return false;
      }
      if (!*built) break;
      const auto& batch = **built;

      start = Clock::now();
      const std::string body = vigil::write_ingest_body(batch);
      pass.write_s += since(start);

      start = Clock::now();
      if (auto acked = vigil::ack_batch(collector, batch.batch_id); !acked) {
        std::cerr << "ack_batch: " << acked.error().message << "\n";
        return false;
      }
      pass.ack_s += since(start);

      ++pass.batches;
      pass.sessions += batch.sessions.size();
      pass.usage_rows += batch.usage_hourly.size();
      pass.other_rows += batch.commits.size() + batch.pr_links.size() + batch.tool_accounts.size();
      pass.json_bytes += body.size();
      kept.push_back(batch);
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  vigil::configure_sqlite();  // as the program does at start
  vigil::CollectorConfig config;
  int repeat = 3;
  bool git = true;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--store" && i + 1 < argc) {
      config.data_dir = argv[++i];
    } else if (flag == "--repeat" && i + 1 < argc) {
      repeat = std::max(1, std::stoi(argv[++i]));
    } else if (flag == "--no-git") {
      git = false;
    } else {
      std::cerr << "usage: bench_upload_bench --store DIR [--repeat N] [--no-git]\n";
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
  if (!git) collector.git_path = vigil::GitLocation{true, std::nullopt};

  const auto import_start = Clock::now();
  const auto imported = vigil::bench::import_all(collector);
  if (!imported) {
    std::cerr << "scan: " << imported.error().message << "\n";
    return 1;
  }
  const std::uint64_t bytes = *imported;
  const double import_s = since(import_start);

  json passes = json::array();
  std::vector<vigil::IngestBatch> kept;
  for (int i = 0; i < repeat; ++i) {
    if (i > 0) {
      collector.db().exec(
          "UPDATE sessions SET sent_version=0; UPDATE usage_hourly SET sent_version=0;"
          "UPDATE commits SET sent_version=0; UPDATE pr_links SET sent_version=0;"
          "UPDATE accounts SET sent_version=0; DELETE FROM batches;");
    }
    Pass pass;
    kept.clear();
    if (!drain(collector, pass, kept)) return 1;
    passes.push_back(pass.to_json());
  }

  // The writer alone, steadier than one pass's few milliseconds: every kept batch written again
  // until a second has gone.
  std::uint64_t written = 0, rounds = 0;
  const auto write_start = Clock::now();
  while (since(write_start) < 1.0) {
    for (const auto& batch : kept) written += vigil::write_ingest_body(batch).size();
    ++rounds;
  }
  const double write_s = since(write_start);

  json out = {{"import_mb", static_cast<double>(bytes) / (1 << 20)},
              {"import_s", import_s},
              {"passes", passes},
              {"writer_rounds", rounds},
              {"writer_mb_per_s", static_cast<double>(written) / (1 << 20) / write_s}};
  std::cout << out.dump() << "\n";
  return 0;
}
