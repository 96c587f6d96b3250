// Claude Code runs Vigil's status-line mode on every refresh of its prompt, so what counts is the
// whole run of the real executable: start, loading, reading the status JSON, writing
// claude-rate-limits.json, printing the line, exit. Each iteration starts `vigil
// --claude-statusline <file>` with a status JSON as Claude Code sends it on its standard input,
// and waits for it to end, as Claude Code does.
//
//   bench_statusline_bench --benchmark_repetitions=20 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/process.hpp"

namespace {

namespace fs = std::filesystem;

// What Claude Code writes on the command's standard input (about 1 KB).
const std::string kStatus = R"({
  "hook_event_name": "Status",
  "session_id": "0b3f9c2e-5d1a-4c7e-9f62-1a2b3c4d5e6f",
  "transcript_path": "/home/user/.claude/projects/-home-user-src-vigil/0b3f9c2e-5d1a-4c7e-9f62-1a2b3c4d5e6f.jsonl",
  "cwd": "/home/user/src/vigil",
  "model": {"id": "claude-opus-4-1-20250805", "display_name": "Opus 4.1"},
  "workspace": {"current_dir": "/home/user/src/vigil", "project_dir": "/home/user/src/vigil"},
  "version": "1.0.98",
  "output_style": {"name": "default"},
  "cost": {"total_cost_usd": 1.2345, "total_duration_ms": 845000, "total_api_duration_ms": 231000,
           "total_lines_added": 156, "total_lines_removed": 23},
  "exceeds_200k_tokens": false,
  "rate_limits": {
    "five_hour": {"used_percentage": 42.5, "resets_at": 1760000000},
    "seven_day": {"used_percentage": 17, "resets_at": "2025-10-09T10:00:00+02:00"}
  }
})";

// A folder of its own for claude-statusline.json and claude-rate-limits.json.
class Place {
 public:
  Place() {
    std::string tmpl = (fs::temp_directory_path() / "vigil-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    dir_ = tmpl;
  }
  ~Place() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;
  fs::path hook_file() const { return dir_ / "claude-statusline.json"; }
  void keep_previous(const std::string& command) const {
    std::ofstream(hook_file()) << R"({"previous":{"type":"command","command":")" << command << R"("}})";
  }

 private:
  fs::path dir_;
};

void run(benchmark::State& state, const vigil::platform::ProcessRequest& request,
         const std::string& expected) {
  for (auto _ : state) {
    const auto r = vigil::platform::run_process(request);
    if (!r.succeeded() || r.output != expected) {
      state.SkipWithError(("unexpected output: " + r.output).c_str());
      return;
    }
  }
}

vigil::platform::ProcessRequest status_line(const Place& place) {
  return {.program = VIGIL_PROGRAM_PATH,
          .args = {"--claude-statusline", place.hook_file().string()},
          .input = kStatus};
}

// The hook on, no previous status line: Vigil's own line.
void BM_OwnLine(benchmark::State& state) {
  Place place;
  run(state, status_line(place), "Opus 4.1 \u00B7 5h 43% \u00B7 week 17%");
}
BENCHMARK(BM_OwnLine)->Unit(benchmark::kMillisecond)->UseRealTime();

// The hook on over the user's own line: Vigil and, through /bin/sh, the previous command.
void BM_PreviousCommand(benchmark::State& state) {
  Place place;
  place.keep_previous("printf ok");
  run(state, status_line(place), "ok");
}
BENCHMARK(BM_PreviousCommand)->Unit(benchmark::kMillisecond)->UseRealTime();

// For scale: the same start and input for a program that does nothing.
void BM_BareProcess(benchmark::State& state) {
  run(state, {.program = "/bin/true", .input = kStatus}, "");
}
BENCHMARK(BM_BareProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

// For scale: the previous command alone, as Claude Code would run it without Vigil.
void BM_PreviousCommandAlone(benchmark::State& state) {
  run(state, {.program = "/bin/sh", .args = {"-c", "printf ok"}, .input = kStatus}, "ok");
}
BENCHMARK(BM_PreviousCommandAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
