// Writes a synthetic but realistic corpus of assistant files for the scan benchmark: Claude Code
// projects (sessions whose assistant messages span several lines that repeat their usage, tool
// calls with their results, sub-agent transcripts) and Codex rollouts (reasoning, shell calls and
// outputs, cumulative token counts with the occasional repeated event, a few compressed files).
//
//   bench_corpus --out DIR [--mb N] [--seed S] [--dense]
//
// DIR/home/.claude and DIR/home/.codex are filled until about N MB (default 300) of transcript
// text exist; every session lies within the last 60 days. The default shape has long tool results
// (about 100 usage lines per MB); --dense writes the chat-heavy shape: short tool results and
// more content blocks per response (several hundred usage lines per MB), which weighs the store's
// per-record cost instead of the parsing of long texts. The token totals that a correct import
// stores (each response counted once) are printed and written to DIR/expected.json.
#include <fcntl.h>
#include <sys/stat.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "base/time.hpp"

namespace {

namespace fs = std::filesystem;
// Ordered, so that members keep the order the assistants write them in.
using json = nlohmann::ordered_json;
using Rng = std::mt19937_64;

// The sums a correct import should reach. For Claude each response counts once, with its final
// output count. For Codex each fresh token_count event counts once, with input net of cached
// tokens; a repeated event adds nothing. Cache writes go into cw5 or cw1h as a whole.
struct Totals {
  std::int64_t requests = 0, input = 0, output = 0, cache_read = 0, cw5 = 0, cw1h = 0, reasoning = 0;
  json to_json() const {
    return {{"requests", requests}, {"input", input}, {"output", output},      {"cache_read", cache_read},
            {"cw5", cw5},           {"cw1h", cw1h},   {"reasoning", reasoning}};
  }
};

// Both ends are inclusive: uniform(rng, 1, 6) can return 1 or 6.
std::int64_t uniform(Rng& rng, std::int64_t lo, std::int64_t hi) {
  return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng);
}

// A heavy-tailed count: most sessions are short, a few are very long.
int lognormal(Rng& rng, double mu, double sigma, int lo, int hi) {
  const double v = std::lognormal_distribution<double>(mu, sigma)(rng);
  // The clamp keeps a draw within lo..hi, and the cast then truncates it. The median draw is e^mu,
  // so mu 1.3 gives about 3.67, which becomes 3 turns.
  return static_cast<int>(std::clamp(v, static_cast<double>(lo), static_cast<double>(hi)));
}

// The shape of the history: how many tool calls a response makes and how long their results are.
// Each range is the least and the most, drawn uniformly.
struct Range {
  std::int64_t lo, hi;
};
struct Shape {
  Range tools{0, 3};
  // Line counts for Read, Grep and Edit results, and the word count of a Bash result.
  Range read_lines{20, 600}, bash_words{20, 1500}, grep_lines{3, 80}, edit_lines{5, 30};
  Range codex_output_lines{5, 400}, codex_reasoning_chars{800, 6000};
  // Adding 1.0 multiplies the median turn count by e, about 2.7.
  double longer_sessions = 0;  // added to the log of the sessions' turn counts
};

constexpr Shape kLongResults{};
// The fields are initialised in declaration order: tools, the four Claude result lengths, the two
// Codex lengths, then longer_sessions.
constexpr Shape kDense{{1, 5}, {3, 40}, {5, 80}, {1, 10}, {2, 8}, {2, 30}, {300, 1500}, 1.0};

std::size_t draw(Rng& rng, Range r) {
  return static_cast<std::size_t>(uniform(rng, r.lo, r.hi));
}

bool chance(Rng& rng, double p) {
  return std::uniform_real_distribution<double>(0, 1)(rng) < p;
}

std::string hex(Rng& rng, int n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < n; ++i) s += digits[rng() % 16];
  return s;
}

std::string uuid(Rng& rng) {
  // Fixes the version nibble to 4 and the variant nibble to 'a', giving the 8-4-4-4-12 shape of a
  // random UUID.
  return hex(rng, 8) + "-" + hex(rng, 4) + "-4" + hex(rng, 3) + "-a" + hex(rng, 3) + "-" + hex(rng, 12);
}

std::string base62(Rng& rng, std::size_t n) {
  static const char* chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string s;
  s.reserve(n);
  for (std::size_t i = 0; i < n; ++i) s += chars[rng() % 62];
  return s;
}

const std::vector<std::string> kWords = {
    "the",     "handler",  "returns", "request", "session", "cookie", "missing", "should", "answer",
    "instead", "test",     "failing", "config",  "value",   "we",     "need",    "to",     "update",
    "module",  "import",   "error",   "when",    "file",    "path",   "build",   "output", "check",
    "this",    "function", "call",    "with",    "state",   "cache",  "query",   "index",  "result"};

const std::vector<std::string> kCode = {
    "export function connect(opts: Options): Pool {",
    "  const url = opts.url ?? process.env.DATABASE_URL;",
    "  if (!url) throw new Error(`no database url for ${opts.name}`);",
    "  return new Pool({ connectionString: url, max: 10, idleTimeoutMillis: 30_000 });",
    "}",
    "",
    "def parse_args(argv: list[str]) -> argparse.Namespace:",
    "    parser = argparse.ArgumentParser(description=\"sync the local cache\")",
    "    parser.add_argument(\"--dry-run\", action=\"store_true\")",
    "    return parser.parse_args(argv)",
    "for (const auto& [key, value] : table) {",
    "  out.push_back(fmt::format(\"{}={}\", key, value));",
    "    # TODO: handle the empty response from the upstream service",
    "import { describe, it, expect } from 'vitest';",
    "  expect(await handler(req)).toEqual({ status: 401, body: 'unauthorized' });",
};

std::string prose(Rng& rng, std::size_t words) {
  std::string s;
  for (std::size_t i = 0; i < words; ++i) {
    // Every 17th word starts a new sentence on a new line; the other words are joined by blanks.
    if (i) s += (i % 17 == 0) ? ".\n" : " ";
    s += kWords[rng() % kWords.size()];
  }
  return s + ".";
}

std::string code(Rng& rng, std::size_t lines, bool numbered) {
  std::string s;
  // Starts at a random line of kCode and wraps around, so any line count is possible.
  const std::size_t start = rng() % kCode.size();
  for (std::size_t i = 0; i < lines; ++i) {
    if (numbered)
      s += std::string(6 - std::min<std::size_t>(5, std::to_string(i + 1).size()), ' ') +
           std::to_string(i + 1) + "\u2192";
    s += kCode[(start + i) % kCode.size()] + "\n";
  }
  return s;
}

std::string ts(std::chrono::system_clock::time_point t) {
  return vigil::format_ms_utc(t);
}

void set_mtime(const fs::path& p, std::chrono::system_clock::time_point t) {
  // Converts the time to nanoseconds since the epoch, then splits it into whole seconds and the
  // remainder. The access time and modification time are set to the same value.
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(ns / 1'000'000'000);
  times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(ns % 1'000'000'000);
  utimensat(AT_FDCWD, p.c_str(), times, 0);
}

void write_file(const fs::path& p, const std::string& bytes) {
  // Creates any missing folders, so callers can write into project, date and subagent folders that
  // do not exist yet.
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// One Claude Code transcript. Each assistant response is written as one line per content block,
// every line repeating the response's usage; the first line may still carry a partial output
// count, as streamed responses do. Only the complete count is to be stored.
struct ClaudeWriter {
  Rng& rng;
  const Shape& shape;
  Totals& totals;
  std::string session_id;
  std::string cwd;
  std::string out;
  std::string parent_uuid;
  std::chrono::system_clock::time_point t;
  bool sidechain = false;

  // Links records into a chain. parentUuid takes the previous record's uuid, or null for the first
  // one. A new uuid is then drawn as the parent of the next record. Reading parent_uuid before
  // overwriting it is what keeps the chain intact. Each record also moves the clock 0.3 to 20
  // seconds forward.
  json base(const char* type) {
    json j = {{"parentUuid", parent_uuid.empty() ? json(nullptr) : json(parent_uuid)},
              {"isSidechain", sidechain},
              {"userType", "external"},
              {"cwd", cwd},
              {"sessionId", session_id},
              {"version", "2.0.14"},
              {"gitBranch", "main"},
              {"type", type}};
    parent_uuid = uuid(rng);
    j["uuid"] = parent_uuid;
    t += std::chrono::milliseconds(uniform(rng, 300, 20'000));
    j["timestamp"] = ts(t);
    return j;
  }

  void emit(const json& j) { out += j.dump() + "\n"; }

  void prompt() {
    json j = base("user");
    j["message"] = {{"role", "user"},
                    {"content", prose(rng, static_cast<std::size_t>(uniform(rng, 8, 120)))}};
    emit(j);
  }

  // One response: a text block and zero to three tool calls, each answered by a tool result.
  void response() {
    // One message id and one request id are shared by every line of this response; they are what
    // identifies the repeated lines as one response.
    const std::string msg = "msg_01" + base62(rng, 22);
    const std::string req = "req_011C" + base62(rng, 18);
    const std::int64_t in = uniform(rng, 1, 12), out_tokens = uniform(rng, 20, 2500);
    const std::int64_t cache_read = uniform(rng, 5'000, 150'000), cache_write = uniform(rng, 0, 8'000);
    const bool one_hour = chance(rng, 0.3);
    // Every line of the response carries the same input and cache figures; only the output count
    // passed in changes.
    const auto usage = [&](std::int64_t output) {
      return json{{"input_tokens", in},
                  {"cache_creation_input_tokens", cache_write},
                  {"cache_read_input_tokens", cache_read},
                  {"cache_creation",
                   {{"ephemeral_5m_input_tokens", one_hour ? 0 : cache_write},
                    {"ephemeral_1h_input_tokens", one_hour ? cache_write : 0}}},
                  {"output_tokens", output},
                  {"service_tier", "standard"}};
    };
    totals.requests += 1;
    totals.input += in;
    totals.output += out_tokens;
    totals.cache_read += cache_read;
    (one_hour ? totals.cw1h : totals.cw5) += cache_write;

    const int tools = static_cast<int>(draw(rng, shape.tools));
    std::vector<json> blocks;
    blocks.push_back(
        {{"type", "text"}, {"text", prose(rng, static_cast<std::size_t>(uniform(rng, 10, 200)))}});
    std::vector<std::pair<std::string, std::string>> calls;
    for (int i = 0; i < tools; ++i) {
      const std::string id = "toolu_01" + base62(rng, 22);
      // Chooses Read, Edit, Bash or Grep with equal odds.
      const int kind = static_cast<int>(rng() % 4);
      json input;
      std::string name;
      const std::string file = cwd + "/src/module" + std::to_string(rng() % 40) + ".ts";
      switch (kind) {
        case 0:
          name = "Read";
          input = {{"file_path", file}};
          break;
        case 1:
          name = "Edit";
          input = {{"file_path", file},
                   {"old_string", code(rng, static_cast<std::size_t>(uniform(rng, 2, 12)), false)},
                   {"new_string", code(rng, static_cast<std::size_t>(uniform(rng, 2, 14)), false)}};
          break;
        case 2:
          name = "Bash";
          input = {{"command", "npm test -- --run src/module" + std::to_string(rng() % 40)},
                   {"description", "Run the module's tests"}};
          break;
        default:
          name = "Grep";
          input = {{"pattern", kWords[rng() % kWords.size()]}, {"path", cwd}, {"output_mode", "content"}};
          break;
      }
      blocks.push_back({{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", input}});
      calls.emplace_back(id, name);
    }
    // Writes one assistant line per content block. A text block plus two tool calls gives three
    // lines, each a new record in the uuid chain.
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      json j = base("assistant");
      // Only the first line of a response with more than one line is partial. For example, output
      // 1200 shows 8 on the first line and 1200 on the rest. A text-only response has a single
      // line that carries the full count.
      const bool partial = i == 0 && blocks.size() > 1;
      j["message"] = {{"id", msg},
                      {"type", "message"},
                      {"role", "assistant"},
                      {"model", "claude-sonnet-4-5-20250929"},
                      {"content", json::array({blocks[i]})},
                      {"stop_reason", nullptr},
                      {"stop_sequence", nullptr},
                      {"usage", usage(partial ? std::min<std::int64_t>(out_tokens, 8) : out_tokens)}};
      j["requestId"] = req;
      emit(j);
    }
    // The results follow all of the response's assistant lines, one user record per call, in call
    // order.
    for (const auto& [id, name] : calls) {
      json j = base("user");
      std::string result;
      if (name == "Read") {
        result = code(rng, draw(rng, shape.read_lines), true);
      } else if (name == "Bash") {
        result = prose(rng, draw(rng, shape.bash_words));
      } else if (name == "Grep") {
        result = code(rng, draw(rng, shape.grep_lines), false);
      } else {
        result = "The file has been updated. Here's the result of running `cat -n` on a snippet:\n" +
                 code(rng, draw(rng, shape.edit_lines), true);
      }
      j["message"] = {
          {"role", "user"},
          {"content", json::array({{{"tool_use_id", id}, {"type", "tool_result"}, {"content", result}}})}};
      // Claude Code keeps a structured copy of the result next to the message.
      j["toolUseResult"] = {{"stdout", result}, {"stderr", ""}, {"interrupted", false}};
      emit(j);
    }
  }
};

// One Codex rollout.
struct CodexWriter {
  Rng& rng;
  const Shape& shape;
  Totals& totals;
  std::string out;
  std::chrono::system_clock::time_point t;
  std::int64_t total_in = 0, total_cached = 0, total_out = 0, total_reasoning = 0;
  json last_ = nullptr;  // the last request's usage, repeated by a duplicate event

  // The clock advances before the stamp, so each event is 0.2 to 15 seconds after the previous
  // one.
  void emit(const char* type, const json& payload) {
    t += std::chrono::milliseconds(uniform(rng, 200, 15'000));
    json j = {{"timestamp", ts(t)}, {"type", type}, {"payload", payload}};
    out += j.dump() + "\n";
  }

  // total_tokens adds only input and output, because cached tokens are counted within
  // input_tokens.
  json usage(std::int64_t in, std::int64_t cached, std::int64_t o, std::int64_t r) {
    return {{"input_tokens", in},
            {"cached_input_tokens", cached},
            {"output_tokens", o},
            {"reasoning_output_tokens", r},
            {"total_tokens", in + o}};
  }

  // A repeat draws no new usage and adds nothing to the totals. It re-emits last_ with unchanged
  // cumulative totals, although the random number generator is still drawn for the rate-limit
  // percentages.
  void token_count(bool repeat_last) {
    if (!repeat_last) {
      const std::int64_t in = uniform(rng, 2'000, 120'000);
      // Keeping cached at or below in means the net input added below is never negative.
      const std::int64_t cached = uniform(rng, 0, in);
      const std::int64_t o = uniform(rng, 10, 4'000);
      const std::int64_t r = uniform(rng, 0, o);
      total_in += in;
      total_cached += cached;
      total_out += o;
      total_reasoning += r;
      totals.requests += 1;
      // For example, in 50,000 with 20,000 cached adds 30,000 to input and 20,000 to cache_read.
      totals.input += in - cached;
      totals.cache_read += cached;
      totals.output += o;
      totals.reasoning += r;
      last_ = usage(in, cached, o, r);
    }
    emit("event_msg",
         {{"type", "token_count"},
          {"info",
           {{"total_token_usage", usage(total_in, total_cached, total_out, total_reasoning)},
            {"last_token_usage", last_},
            {"model_context_window", 272'000}}},
          {"rate_limits",
           {{"primary",
             {{"used_percent", uniform(rng, 0, 100)}, {"window_minutes", 300}, {"resets_in_seconds", 9000}}},
            {"secondary", {{"used_percent", uniform(rng, 0, 100)}, {"window_minutes", 10080}}}}}});
  }

  void session(const std::string& id, const std::string& cwd, int turns) {
    // The session_meta event comes first, then the environment-context message, then the turns.
    emit("session_meta", {{"id", id},
                          {"timestamp", ts(t)},
                          {"cwd", cwd},
                          {"originator", "codex_cli_rs"},
                          {"cli_version", "0.46.0"},
                          {"instructions", nullptr},
                          {"source", "cli"},
                          {"model_provider", "openai"},
                          {"git",
                           {{"commit_hash", hex(rng, 40)},
                            {"branch", "main"},
                            {"repository_url", "git@github.com:acme/app.git"}}}});
    emit("response_item",
         {{"type", "message"},
          {"role", "user"},
          {"content",
           json::array(
               {{{"type", "input_text"},
                 {"text", "<environment_context>\n  <cwd>" + cwd +
                              "</cwd>\n  <approval_policy>on-request</approval_policy>\n  "
                              "<sandbox_mode>workspace-write</sandbox_mode>\n</environment_context>"}}})}});
    for (int turn = 0; turn < turns; ++turn) {
      emit("turn_context", {{"cwd", cwd},
                            {"approval_policy", "on-request"},
                            {"sandbox_policy", {{"mode", "workspace-write"}, {"network_access", false}}},
                            {"model", "gpt-5-codex"},
                            {"effort", "medium"},
                            {"summary", "auto"}});
      const std::string prompt = prose(rng, static_cast<std::size_t>(uniform(rng, 8, 150)));
      emit("event_msg", {{"type", "user_message"}, {"message", prompt}, {"kind", "plain"}});
      emit("response_item", {{"type", "message"},
                             {"role", "user"},
                             {"content", json::array({{{"type", "input_text"}, {"text", prompt}}})}});
      // Each step is a reasoning item, a shell call, its output and a fresh token count, sometimes
      // followed by a repeat.
      const int steps = static_cast<int>(uniform(rng, 1, 6));
      for (int s = 0; s < steps; ++s) {
        emit("response_item",
             {{"type", "reasoning"},
              {"summary", json::array({{{"type", "summary_text"},
                                        {"text", "**Planning the change**\n\n" + prose(rng, 30)}}})},
              {"content", nullptr},
              {"encrypted_content", "gAAAAAB" + base62(rng, draw(rng, shape.codex_reasoning_chars))}});
        const std::string call_id = "call_" + base62(rng, 24);
        const json args = {
            {"command", json::array({"bash", "-lc", "rg -n " + kWords[rng() % kWords.size()] + " src"})},
            {"workdir", cwd},
            {"timeout_ms", 120000}};
        emit(
            "response_item",
            {{"type", "function_call"}, {"name", "shell"}, {"arguments", args.dump()}, {"call_id", call_id}});
        const json output = {{"output", code(rng, draw(rng, shape.codex_output_lines), false)},
                             {"metadata", {{"exit_code", 0}, {"duration_seconds", 0.4}}}};
        emit("response_item",
             {{"type", "function_call_output"}, {"call_id", call_id}, {"output", output.dump()}});
        token_count(false);
        if (chance(rng, 0.15)) token_count(true);  // Codex sometimes reports the same totals twice
      }
      const std::string answer = prose(rng, static_cast<std::size_t>(uniform(rng, 20, 300)));
      emit("event_msg", {{"type", "agent_message"}, {"message", answer}});
      emit("response_item", {{"type", "message"},
                             {"role", "assistant"},
                             {"content", json::array({{{"type", "output_text"}, {"text", answer}}})}});
      // This closing count comes after the answer, so a turn with s steps has s + 1 fresh counts.
      token_count(false);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  fs::path out_dir;
  std::uint64_t target_mb = 300;
  std::uint64_t seed = 42;
  const Shape* shape = &kLongResults;
  bool bad = false;
  // Only --dense stands alone. Every other flag takes the next argument, so a value flag in last
  // position, or an unknown flag, marks the command line bad.
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--dense") {
      shape = &kDense;
    } else if (i + 1 >= argc) {
      bad = true;
    } else if (flag == "--out") {
      out_dir = argv[++i];
    } else if (flag == "--mb") {
      target_mb = std::stoull(argv[++i]);
    } else if (flag == "--seed") {
      seed = std::stoull(argv[++i]);
    } else {
      bad = true;
    }
  }
  if (out_dir.empty() || bad) {
    std::cerr << "usage: bench_corpus --out DIR [--mb N] [--seed S] [--dense]\n";
    return 2;
  }
  const fs::path claude = out_dir / "home/.claude/projects";
  const fs::path codex = out_dir / "home/.codex/sessions";
  fs::create_directories(claude);
  fs::create_directories(codex);

  Rng rng(seed);
  Totals claude_totals, codex_totals;
  // Converts megabytes to bytes: 300 << 20 is 314,572,800.
  const std::uint64_t target = target_mb << 20;
  std::uint64_t written = 0, claude_files = 0, codex_files = 0, compressed = 0;
  const auto now = std::chrono::system_clock::now();
  const int projects = 40;

  // The loop stops only after a whole session is written, so the total can overshoot the target.
  // Compressed rollouts count their uncompressed size.
  while (written < target) {
    // Sessions spread over the last 60 days.
    const auto start = now - std::chrono::minutes(uniform(rng, 60, 60 * 24 * 60));
    // About 60% of the sessions are Claude projects; the rest are Codex rollouts.
    if (chance(rng, 0.6)) {
      const int project = static_cast<int>(rng() % projects);
      const std::string cwd = "/home/dev/src/app" + std::to_string(project);
      const std::string session = uuid(rng);
      // The project folder name is the cwd with each '/' written as '-': "/home/dev/src/app3"
      // becomes "-home-dev-src-app3".
      const fs::path folder = claude / ("-home-dev-src-app" + std::to_string(project));
      // Aggregate order is rng, shape, totals, session_id, cwd, out, parent_uuid, then the start
      // time; sidechain keeps its default of false.
      ClaudeWriter w{rng, *shape, claude_totals, session, cwd, {}, {}, start};
      // Turn counts run from 1 to 150, with a median of about 3 in the default shape.
      const int turns = lognormal(rng, 1.3 + shape->longer_sessions, 1.0, 1, 150);
      for (int turn = 0; turn < turns; ++turn) {
        w.prompt();
        const int responses = static_cast<int>(uniform(rng, 1, 6));
        for (int r = 0; r < responses; ++r) w.response();
      }
      const fs::path file = folder / (session + ".jsonl");
      write_file(file, w.out);
      set_mtime(file, w.t);
      written += w.out.size();
      ++claude_files;
      if (chance(rng, 0.2)) {
        const int agents = static_cast<int>(uniform(rng, 1, 3));
        for (int a = 0; a < agents; ++a) {
          // A sub-agent shares the session id, cwd and totals, but starts its own uuid chain five
          // minutes after the session start. It is marked as a sidechain and gets one prompt
          // followed by 3 to 25 responses.
          ClaudeWriter sub{rng, *shape, claude_totals, session, cwd, {}, {}, start + std::chrono::minutes(5)};
          sub.sidechain = true;
          sub.prompt();
          const int responses = static_cast<int>(uniform(rng, 3, 25));
          for (int r = 0; r < responses; ++r) sub.response();
          // Sub-agent transcripts sit under a folder named after the session, next to the session
          // file.
          const fs::path agent = folder / session / "subagents" / ("agent-" + hex(rng, 8) + ".jsonl");
          write_file(agent, sub.out);
          set_mtime(agent, sub.t);
          written += sub.out.size();
          ++claude_files;
        }
      }
    } else {
      const std::string id = uuid(rng);
      CodexWriter w{rng, *shape, codex_totals, {}, start};
      w.session(id, "/home/dev/src/app" + std::to_string(rng() % projects),
                lognormal(rng, 1.0 + shape->longer_sessions, 0.9, 1, 60));
      // The rollout lies in a YEAR/MONTH/DAY folder of its UTC start day. Its name takes the first
      // 19 characters of the start stamp, which drops the 'Z', with colons turned into dashes:
      // rollout-YYYY-MM-DDTHH-MM-SS-<id>.jsonl.
      const auto day = std::chrono::floor<std::chrono::days>(start);
      const std::string stamp = vigil::format_sec_utc(start).substr(0, 19);
      std::string name = "rollout-" + stamp + "-" + id + ".jsonl";
      for (char& ch : name)
        if (ch == ':') ch = '-';
      const std::string date = vigil::format_sec_utc(day).substr(0, 10);
      const fs::path folder = codex / date.substr(0, 4) / date.substr(5, 2) / date.substr(8, 2);
      fs::path file = folder / name;
      // About 5% of rollouts are written as zstd level-3 frames with a .zst suffix. The buffer is
      // sized to the compress bound and then cut down to the size actually written.
      if (chance(rng, 0.05)) {
        std::string packed(ZSTD_compressBound(w.out.size()), '\0');
        packed.resize(ZSTD_compress(packed.data(), packed.size(), w.out.data(), w.out.size(), 3));
        file += ".zst";
        write_file(file, packed);
        ++compressed;
      } else {
        write_file(file, w.out);
      }
      // The mtime is set after the file is written, because writing the file would update it
      // again. It matches the session's last event.
      set_mtime(file, w.t);
      written += w.out.size();
      ++codex_files;
    }
  }

  // The same summary goes pretty-printed to expected.json and on one line to standard output.
  const json summary = {
      {"bytes", written},
      {"claude_files", claude_files},
      {"codex_files", codex_files},
      {"compressed_files", compressed},
      {"expected", {{"claude_code", claude_totals.to_json()}, {"codex", codex_totals.to_json()}}}};
  std::ofstream(out_dir / "expected.json") << summary.dump(2) << "\n";
  std::cout << summary.dump() << "\n";
  return 0;
}
