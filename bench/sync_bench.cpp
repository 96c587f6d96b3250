// The first full sync of a generated home against the fake Harborlume service on loopback, next
// to the first import alone, in one run. Prints one JSON line:
//   import_s   a fresh store scanned until no work is left (what the sync's scans do)
//   batches_s  every usage batch of that store built, written and acknowledged, no network
//   sync_s     a signed-in sync pass on another fresh store: scans, batches, uploads, heartbeats
//   network_s  sync_s - import_s - batches_s: the requests and the waits between rounds' steps
//   ratio      sync_s / import_s
//
//   bench_corpus --out DIR && bench_sync_bench --home DIR/home
//
// The pass waits no time between rounds here, so the figures compare work, not pauses.
#include <chrono>
#include <cstdint>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "app/sync/engine.hpp"
#include "app/sync/signed_in.hpp"
#include "bench/import_all.hpp"
#include "collector/outbox.hpp"
#include "collector/outbox_json.hpp"
#include "collector/roots.hpp"
#include "collector/scan.hpp"
#include "collector/store.hpp"
#include "support/temp_dir.hpp"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  vigil::configure_sqlite();  // as the program does at start
  std::filesystem::path home;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--home") home = argv[i + 1];
  }
  if (home.empty()) {
    std::cerr << "usage: bench_sync_bench --home DIR/home\n";
    return 2;
  }
  const vigil::ToolRoots roots = vigil::tool_homes(home, std::nullopt, std::nullopt);

  // The import alone, then the batches of what it stored.
  vigil::test::TempDir import_dir;
  auto opened = vigil::open_store(vigil::CollectorConfig{import_dir.path(), roots, 90, false});
  if (!opened) {
    std::cerr << "open_store: " << opened.error().message << "\n";
    return 1;
  }
  vigil::Collector& collector = *opened;
  auto start = Clock::now();
  const auto imported = vigil::bench::import_all(collector);
  if (!imported) {
    std::cerr << "scan: " << imported.error().message << "\n";
    return 1;
  }
  const std::uint64_t bytes = *imported;
  const double import_s = since(start);

  std::uint64_t batches = 0;
  start = Clock::now();
  for (const vigil::Tool tool : vigil::kAllTools) {
    for (;;) {
      auto built = vigil::build_usage_batch(collector, tool);
      if (!built || !*built) break;
      const std::string body = vigil::write_ingest_body(**built);
      if (!vigil::ack_batch(collector, (*built)->batch_id)) break;
      ++batches;
    }
  }
  const double batches_s = since(start);

  // The whole first sync.
  vigil::app::test::SignedIn signed_in(roots);
  start = Clock::now();
  const auto result = signed_in.pass(signed_in.first_schedule());
  const double sync_s = since(start);
  if (!result.outcome) {
    std::cerr << "sync: " << result.outcome.error().message << "\n";
    return 1;
  }

  const json out = {{"import_mb", static_cast<double>(bytes) / (1 << 20)},
                    {"import_s", import_s},
                    {"batches", batches},
                    {"batches_s", batches_s},
                    {"sync_s", sync_s},
                    {"network_s", sync_s - import_s - batches_s},
                    {"requests", signed_in.service.requests().size()},
                    {"ratio", sync_s / import_s}};
  std::cout << out.dump() << "\n";
  return 0;
}
