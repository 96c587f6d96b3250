// Claude Code runs Vigil's status-line mode on every refresh of its prompt, so what counts is the
// whole run of the real executable: start, loading, reading the status JSON, writing
// claude-rate-limits.json, printing the line, exit. Each iteration starts `vigil
// --claude-statusline <file>` with a status JSON as Claude Code sends it on its standard input,
// and waits for it to end, as Claude Code does.
//
//   bench_statusline_bench --benchmark_repetitions=20 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <sys/resource.h>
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

// A home of its own, as a user of several assistants has it: Vigil's data folder, where the hook
// keeps claude-statusline.json and the mode writes claude-rate-limits.json, beside every tool's
// folders. The mode judges only what it touches, however many of those there are.
class Place {
 public:
  Place() {
    std::string tmpl = (fs::temp_directory_path() / "vigil-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    dir_ = tmpl;
    fs::permissions(dir_, fs::perms(0755));
    for (const char* tool :
         {".claude/projects/p", ".config/claude", ".codex/sessions", ".gemini/tmp", ".qwen/projects",
          ".copilot/session-state", ".local/share/opencode", ".local/share/kilo", ".local/share/amp/threads",
          ".cline/data/tasks", ".cursor", ".config/Cursor", ".config/Code/User/workspaceStorage",
          ".config/Code/User/globalStorage/saoudrizwan.claude-dev/tasks", ".cache", ".local/state",
          ".config/com.harborlume.vigil"}) {
      fs::create_directories(home() / tool);
    }
  }
  ~Place() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;
  fs::path home() const { return dir_ / "home"; }
  fs::path hook_file() const { return home() / ".config/com.harborlume.vigil/claude-statusline.json"; }
  void keep_previous(const std::string& command) const {
    std::ofstream(hook_file()) << R"({"previous":{"type":"command","command":")" << command << R"("}})";
  }

 private:
  fs::path dir_;
};

// CPU time (user + system) of every child that has ended and been waited for, in ms.
double children_cpu_ms() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  const auto ms = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
  };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Besides the wall time, `child_cpu_ms` is the CPU time each call's processes used: on a busy
// machine the wall time mostly measures waiting for a core, this does not.
void run(benchmark::State& state, const vigil::platform::ProcessRequest& request,
         const std::string& expected) {
  const double cpu_before = children_cpu_ms();
  for (auto _ : state) {
    const auto r = vigil::platform::run_process(request);
    if (!r.succeeded() || r.output != expected) {
      state.SkipWithError(("unexpected output: " + r.output).c_str());
      return;
    }
  }
  state.counters["child_cpu_ms"] =
      benchmark::Counter((children_cpu_ms() - cpu_before) / static_cast<double>(state.iterations()));
}

// The home's defaults name every folder, as for most users.
constexpr std::string_view kToolVariables[] = {
    "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "CLAUDE_CONFIG_DIR", "CODEX_HOME",
    "GEMINI_CLI_HOME", "QWEN_HOME",      "COPILOT_HOME",  "KILO_DATA_DIR",  "OPENCODE_DB"};

vigil::platform::ProcessRequest status_line(const Place& place) {
  return {.program = VIGIL_PROGRAM_PATH,
          .args = {"--claude-statusline", place.hook_file().string()},
          .env = vigil::platform::environment_with({{"HOME", place.home().string()}}, kToolVariables),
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
