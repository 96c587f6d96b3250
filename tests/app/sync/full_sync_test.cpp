// A signed-in engine uploads a generated home of Claude Code and Codex transcripts to the fake
// service: the tokens the service received per tool equal what the generator wrote, each response
// once, and a second pass sends nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

#include "app/sync/engine.hpp"
#include "app/sync/signed_in.hpp"
#include "collector/roots.hpp"
#include "support/temp_dir.hpp"

namespace vigil::app {
namespace {

using nlohmann::ordered_json;

#ifdef VIGIL_BENCH_CORPUS

// Holds a temporary folder that the corpus generator fills, and the per-tool totals the generator
// reports for it. The constructor runs the generator with a fixed size (4) and seed (7), so the
// home and its totals come out the same on every run. A nonzero exit throws, so the test fails
// before it can compare against an empty expectation.
struct Generated {
  vigil::test::TempDir dir;
  ordered_json expected;

  Generated() {
    const std::string command =
        std::string(VIGIL_BENCH_CORPUS) + " --out '" + dir.path().string() + "' --mb 4 --seed 7 > /dev/null";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("bench_corpus failed");
    std::ifstream in(dir.path() / "expected.json");
    // Only the report's "expected" member is kept. It is indexed first by tool, then by the short
    // field names in the map below.
    expected = ordered_json::parse(in)["expected"];
  }
  // The tool homes are found under the generated "home" subfolder, with both optional overrides
  // left empty.
  ToolRoots roots() const { return tool_homes(dir.path() / "home", std::nullopt, std::nullopt); }
};

TEST(FullSync, EveryTokenReachesTheServiceExactlyOnce) {
  Generated home;
  test::SignedIn s(home.roots());
  const PassResult first = s.pass(s.first_schedule());
  ASSERT_TRUE(first.outcome) << first.outcome.error().message;

  // Maps each short name in the generator's report to the column the ingest body uses for it. The
  // request count is summed the same way as the token fields.
  const std::map<std::string, std::string> fields = {
      {"requests", "requests"},         {"input", "input_tokens"},
      {"output", "output_tokens"},      {"cache_read", "cache_read_tokens"},
      {"cw5", "cache_write_5m_tokens"}, {"cw1h", "cache_write_1h_tokens"},
      {"reasoning", "reasoning_tokens"}};
  // Sums every hourly row of every ingest request per tool. A row sent twice would therefore show
  // up as more than the generator wrote.
  std::map<std::string, std::map<std::string, std::int64_t>> received;
  std::size_t batches = 0;
  for (const auto& r : s.service.requests_to("POST", "/v1/desktop/ingest")) {
    const auto body = ordered_json::parse(r.body);
    ++batches;
    for (const auto& row : body["usage_hourly"]) {
      for (const auto& [ours, theirs] : fields)
        received[body["tool"]][ours] += row[theirs].get<std::int64_t>();
    }
  }
  // Each ingest body names a single tool, so two tools need at least two batches.
  EXPECT_GE(batches, 2u) << "one batch of each tool at least";
  for (const char* tool : {"claude_code", "codex"}) {
    for (const auto& [ours, theirs] : fields) {
      EXPECT_EQ(received[tool][ours], home.expected[tool][ours].get<std::int64_t>()) << tool << " " << ours;
    }
  }
  // A row whose sent_version lags its version has changed since it was last sent. A count of zero
  // means the first pass left nothing unsent.
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM sessions WHERE sent_version < version"), 0);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM usage_hourly WHERE sent_version < version"), 0);

  const auto before = s.service.requests().size();
  // The schedule the first pass returned is handed back. Heartbeat and profile are therefore not
  // due yet, and no request of any kind may go out.
  const PassResult second = s.pass(first.schedule);
  ASSERT_TRUE(second.outcome) << second.outcome.error().message;
  EXPECT_EQ(s.service.requests().size(), before) << "nothing new, nothing due";
}

#endif

}  // namespace
}  // namespace vigil::app
