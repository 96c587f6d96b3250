// The local-data commands end to end, as the page calls them: JSON arguments into the command
// registry, the job (run on the calling thread, so one core), the store read afresh, compact JSON
// out. Over a generated store of 100,000 quarter-hour rows and 20,000 sessions with their session
// files (titles are read from them), or over an existing application data directory.
//
//   bench_local_commands_bench [--data-dir DIR] [--print] [benchmark flags]
//
// --data-dir DIR  run on DIR/collector.sqlite (the Codex homes of this computer give thread names);
//                 without a store there, the generated one is written into DIR and kept
// --print         write each command's answer for an all-time filter, one per line (the session
//                 list twice: without a search and with the measured one), and stop
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/context/command_registry.hpp"
#include "app/local/local_commands.hpp"
#include "base/time.hpp"
#include "collector/store.hpp"
#include "generated_store.hpp"

namespace {

using namespace vigil;
namespace fs = std::filesystem;

constexpr int kSessions = 20'000;
constexpr int kQuartersPerSession = 5;  // 100,000 rows
constexpr int kGroup = 20;              // sessions 4 and 8 of a group are sub-agents of session 0
constexpr std::int64_t kDayMs = 86'400'000;
constexpr std::int64_t kStart = 1'767'225'600'000;  // 2026-01-01T00:00:00Z
constexpr std::int64_t kHistoryDays = 90;
constexpr int kDetailTurns = 1'000;  // the largest session's transcript

using bench::kTopics;

struct ToolModels {
  const char* tool;
  const char* first;
  const char* second;
};
constexpr std::array<ToolModels, 5> kTools = {{
    {"claude_code", "claude-opus-4-5-20251101", "claude-sonnet-4-5"},
    {"codex", "gpt-5.1", "gpt-5-mini"},
    {"gemini_cli", "gemini-2.5-pro", "gemini-2.5-flash"},
    {"opencode", "qwen3-coder", ""},
    {"cline", "claude-haiku-4-5", "mystery-model"},
}};

// Of twenty sessions, twelve are Claude Code, five Codex, one each of the others.
const ToolModels& tool_of(int s) {
  const int k = s % kGroup;
  if (k < 12) return kTools[0];
  if (k < 17) return kTools[1];
  return kTools[static_cast<std::size_t>(k - 15)];
}

bool is_subagent(int s) {
  return s % kGroup == 4 || s % kGroup == 8;
}

std::string uuid(int s) {
  return bench::uuid_of(s);
}

std::string session_id(int s) {
  if (!is_subagent(s)) return uuid(s);
  return uuid(s - s % kGroup) + ":agent-" + std::to_string(s);
}

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) throw std::runtime_error("cannot write " + path.string());
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

std::string line(const nlohmann::ordered_json& j) {
  return j.dump() + "\n";
}

std::string claude_user(const std::string& text, const std::string& at) {
  return line({{"type", "user"}, {"timestamp", at}, {"message", {{"role", "user"}, {"content", text}}}});
}

std::string claude_assistant(const std::string& text, const std::string& model, const std::string& at) {
  return line(
      {{"type", "assistant"},
       {"timestamp", at},
       {"message",
        {{"role", "assistant"},
         {"model", model},
         {"content", {{{"type", "text"}, {"text", text}}}},
         {"usage", {{"input_tokens", 1200}, {"output_tokens", 300}, {"cache_read_input_tokens", 9000}}}}}});
}

// A generated application data directory: in a temporary folder removed at exit, or kept in the
// folder given.
class GeneratedStore {
 public:
  explicit GeneratedStore(std::optional<fs::path> keep_in)
      : dir_(keep_in ? *keep_in : bench::make_temp_dir()), keep_(keep_in.has_value()) {
    fill(bench::open_generated_store(dir_).db());
  }
  ~GeneratedStore() {
    std::error_code ec;
    if (!keep_) fs::remove_all(dir_, ec);
  }
  GeneratedStore(const GeneratedStore&) = delete;
  GeneratedStore& operator=(const GeneratedStore&) = delete;
  const fs::path& dir() const { return dir_; }

 private:
  void fill(SQLite::Database& db) {
    std::mt19937_64 rng(42);
    SQLite::Transaction tx(db);
    SQLite::Statement session(
        db,
        "INSERT INTO sessions(tool,session_id,started_at,last_activity_at,name,cwd,git_branch,"
        "parent_session_id,is_subagent) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9)");
    SQLite::Statement quarter(
        db,
        "INSERT INTO usage_q(tool,session_id,q,model,tier,route,requests,input,output,"
        "cache_read,cw5,cw1h,reasoning) VALUES(?1,?2,?3,?4,'standard','',?5,?6,?7,?8,?9,?10,?11)");
    SQLite::Statement file(db, "INSERT INTO files(path,tool) VALUES(?1,?2)");
    std::string thread_index;
    int titled_roots = 0;
    std::int64_t group_begin = 0;
    for (int s = 0; s < kSessions; ++s) {
      const auto& tm = tool_of(s);
      const bool sub = is_subagent(s);
      const std::int64_t begin =
          sub ? group_begin + static_cast<std::int64_t>(rng() % 8) * 900'000
              : kStart +
                    static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>((kHistoryDays - 1) * 96)) *
                        900'000;
      if (s % kGroup == 0) group_begin = begin;
      const std::string id = session_id(s);
      const std::string started = format_ms_utc(from_unix_ms(begin));
      // One listed session in a hundred carries the searched word: 18,000 roots are listed, 15,000
      // of them (Claude Code and Codex) have titles.
      const bool titled = tm.tool == std::string_view("claude_code") || tm.tool == std::string_view("codex");
      const bool zebra = !sub && titled && titled_roots++ % 83 == 0;
      const std::string topic = std::string(kTopics[static_cast<std::size_t>(s) % kTopics.size()]) +
                                (zebra ? " with the zebra crossing" : "") + " in module " +
                                std::to_string(s % 37);
      session.bind(1, tm.tool);
      session.bind(2, id);
      session.bind(3, started);
      session.bind(4, format_ms_utc(from_unix_ms(begin + kQuartersPerSession * 900'000)));
      if (s % 3 == 0) {
        session.bind(5, "project-" + std::to_string(s / kGroup % 97));
      } else {
        session.bind(5);
      }
      session.bind(6, "/home/dev/src/repo-" + std::to_string(s / kGroup % 211));
      session.bind(7, "feature/" + std::to_string(s / kGroup % 13));
      if (sub) {
        session.bind(8, uuid(s - s % kGroup));
      } else {
        session.bind(8);
      }
      session.bind(9, sub ? 1 : 0);
      session.exec();
      session.reset();
      for (int i = 0; i < kQuartersPerSession; ++i) {
        quarter.bind(1, tm.tool);
        quarter.bind(2, id);
        quarter.bind(3, quarter_key(from_unix_ms(begin + i * 900'000)));
        quarter.bind(4, i % 3 == 2 && *tm.second != '\0' ? tm.second : tm.first);
        quarter.bind(5, static_cast<std::int64_t>(1 + rng() % 20));
        // The first session is the most expensive, so its detail is the one measured.
        const std::int64_t scale = s == 0 ? 1000 : 1;
        for (int c = 6; c <= 11; ++c) quarter.bind(c, scale * static_cast<std::int64_t>(rng() % 50'000));
        quarter.exec();
        quarter.reset();
      }
      if (auto path = write_session_file(s, id, tm.tool, started, topic, thread_index)) {
        file.bind(1, path->string());
        file.bind(2, tm.tool);
        file.exec();
        file.reset();
      }
    }
    write_text(dir_ / "home/.codex/session_index.jsonl", thread_index);
    tx.commit();
  }

  // The session's own file, as the assistant leaves it; none for the tools without titles.
  std::optional<fs::path> write_session_file(int s, const std::string& id, std::string_view tool,
                                             const std::string& at, const std::string& topic,
                                             std::string& thread_index) {
    if (tool == "claude_code") {
      const fs::path project =
          dir_ / "home/.claude/projects" / ("-home-dev-src-repo-" + std::to_string(s / kGroup % 211));
      if (is_subagent(s)) {
        const fs::path folder = project / uuid(s - s % kGroup) / "subagents";
        write_text(folder / ("agent-" + std::to_string(s) + ".meta.json"),
                   line({{"description", "Look into " + topic}}));
        const fs::path path = folder / ("agent-" + std::to_string(s) + ".jsonl");
        write_text(path,
                   claude_user("Look into " + topic, at) + claude_assistant("Done.", "claude-haiku-4-5", at));
        return path;
      }
      std::string text = claude_user(topic, at);
      const int turns = s == 0 ? kDetailTurns : 2;
      for (int t = 1; t < turns; ++t) {
        text += claude_assistant("Step " + std::to_string(t) + ": " + std::string(400, 'x'),
                                 "claude-sonnet-4-5", at);
      }
      if (s % 3 == 1) text += line({{"type", "ai-title"}, {"aiTitle", topic}});
      const fs::path path = project / (id + ".jsonl");
      write_text(path, text);
      return path;
    }
    if (tool == "codex") {
      const fs::path path =
          dir_ / "home/.codex/sessions/2026/01/01" / ("rollout-2026-01-01T00-00-00-" + id + ".jsonl");
      write_text(path, line({{"timestamp", at}, {"type", "session_meta"}, {"payload", {{"id", id}}}}) +
                           line({{"timestamp", at},
                                 {"type", "event_msg"},
                                 {"payload", {{"type", "user_message"}, {"message", topic}}}}));
      if (s % 4 == 0) thread_index += line({{"id", id}, {"thread_name", topic}});
      return path;
    }
    return std::nullopt;
  }

  fs::path dir_;
  bool keep_;
};

// Where the commands read: a store given, or one generated.
struct Target {
  fs::path dir;
  std::optional<ToolRoots> roots;  // none: this computer's
  std::unique_ptr<GeneratedStore> generated;
};

Target& target() {
  static Target t;
  return t;
}

// A generated store has its own Codex home for thread names.
void choose_target(const std::optional<fs::path>& data_dir) {
  Target& t = target();
  if (data_dir && fs::exists(*data_dir / "collector.sqlite")) {
    t.dir = *data_dir;
  } else {
    t.generated = std::make_unique<GeneratedStore>(data_dir);
    t.dir = t.generated->dir();
  }
  if (fs::exists(t.dir / "home/.codex")) {
    t.roots = ToolRoots{};
    t.roots->codex_homes = {t.dir / "home/.codex"};
  }
}

// The commands as the shell registers them, with the jobs run on the calling thread.
class Commands {
 public:
  Commands() {
    app::local::LocalCommandDeps deps;
    deps.data_dir = [dir = target().dir] { return dir; };
    deps.post_blocking = [](std::function<void()> job) { job(); };
    if (target().roots) deps.roots = [roots = *target().roots] { return roots; };
    app::local::register_local_commands(registry_, std::move(deps));
  }

  std::string call(const std::string& name, const Json& args) {
    std::string out;
    app::context::CommandCall c(name, args, app::context::CommandReply([&](Result<std::string> r) {
                                  if (!r) throw std::runtime_error(name + ": " + r.error().message);
                                  out = std::move(*r);
                                }));
    registry_.dispatch(c);
    return out;
  }

 private:
  app::context::CommandRegistry registry_;
};

// Everything the store holds: from the epoch to the year 2100.
Json all_time() {
  return {{"from", 0}, {"to", 4'102'444'800'000}};
}

Json filter_args() {
  return {{"filter", all_time()}};
}

// The most expensive root session, as the page would open it from the overview.
Json detail_args(Commands& commands) {
  const Json top = Json::parse(commands.call(
      "list_sessions", Json{{"filter", all_time()}, {"sort", "cost"}, {"limit", 1}}))["items"][0];
  return {{"tool", top["tool"]}, {"id", top["id"]}};
}

void run_command(benchmark::State& state, const std::string& name, const Json& args) {
  Commands commands;
  std::size_t bytes = 0;
  for (auto _ : state) bytes = commands.call(name, args).size();
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}

void BM_StatsOverview(benchmark::State& state) {
  run_command(state, "stats_overview", filter_args());
}
void BM_StatsModels(benchmark::State& state) {
  run_command(state, "stats_models", filter_args());
}
void BM_StatsProjects(benchmark::State& state) {
  run_command(state, "stats_projects", filter_args());
}
void BM_ListSessions(benchmark::State& state) {
  run_command(state, "list_sessions", Json{{"filter", all_time()}, {"sort", "recent"}, {"limit", 40}});
}

Json search_args() {
  return {{"filter", all_time()}, {"query", "Zebra"}, {"limit", 40}};
}

// With an empty title memory: every listed session's file is read for its title.
void BM_ListSessionsFirstSearch(benchmark::State& state) {
  std::size_t total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto commands = std::make_unique<Commands>();
    state.ResumeTiming();
    total = Json::parse(commands->call("list_sessions", search_args()))["total"].get<std::size_t>();
    state.PauseTiming();
    commands.reset();
    state.ResumeTiming();
  }
  state.counters["matches"] = static_cast<double>(total);
}

// With the titles remembered from an earlier search.
void BM_ListSessionsLaterSearch(benchmark::State& state) {
  Commands commands;
  commands.call("list_sessions", search_args());
  for (auto _ : state) benchmark::DoNotOptimize(commands.call("list_sessions", search_args()));
}

void BM_SessionDetail(benchmark::State& state) {
  Commands commands;
  run_command(state, "session_detail", detail_args(commands));
}

constexpr int kRepetitions = 9;
BENCHMARK(BM_StatsOverview)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->DisplayAggregatesOnly(true);
BENCHMARK(BM_StatsModels)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->DisplayAggregatesOnly(true);
BENCHMARK(BM_StatsProjects)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->DisplayAggregatesOnly(true);
BENCHMARK(BM_ListSessions)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->DisplayAggregatesOnly(true);
BENCHMARK(BM_ListSessionsFirstSearch)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->DisplayAggregatesOnly(true);
BENCHMARK(BM_ListSessionsLaterSearch)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->DisplayAggregatesOnly(true);
BENCHMARK(BM_SessionDetail)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->DisplayAggregatesOnly(true);

void print_answers() {
  Commands commands;
  for (const char* name : {"stats_overview", "stats_models", "stats_projects"}) {
    std::cout << name << " " << commands.call(name, filter_args()) << "\n";
  }
  std::cout << "list_sessions " << commands.call("list_sessions", Json{{"filter", all_time()}}) << "\n";
  std::cout << "list_sessions_search " << commands.call("list_sessions", search_args()) << "\n";
  std::cout << "session_detail " << commands.call("session_detail", detail_args(commands)) << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  configure_sqlite();  // as the program does at start
  benchmark::Initialize(&argc, argv);
  std::optional<fs::path> data_dir;
  bool print = false;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--data-dir" && i + 1 < argc) {
      data_dir = argv[++i];
    } else if (flag == "--print") {
      print = true;
    } else {
      std::cerr << "usage: " << argv[0] << " [--data-dir DIR] [--print] [benchmark flags]\n";
      return 2;
    }
  }
  try {
    choose_target(data_dir);  // a generated store is written before the clock starts
    if (print) {
      print_answers();
    } else {
      benchmark::RunSpecifiedBenchmarks();
    }
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  target().generated.reset();
  benchmark::Shutdown();
  return 0;
}
