// Transcript building of a large session: a Claude Code transcript and a compressed Codex
// rollout, each generated here with the mix real sessions have (many lines that make no turn,
// long tool results, one usage per message) and just under the turn limit, so the whole file is
// read.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <zstd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "collector/insights/prices.hpp"
#include "collector/insights/transcript.hpp"

namespace {

using vigil::Json;

constexpr int kMessages = 600;  // three turns each: 1800 turns

class Corpus {
 public:
  Corpus() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vigil-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("mkdtemp failed");
    }
    dir_ = pattern;
    const std::string claude = claude_session();
    const std::string codex = codex_session();
    write(claude_path(), claude);
    write(codex_path(), compress(codex));
    claude_bytes_ = claude.size();
    codex_bytes_ = codex.size();
  }
  ~Corpus() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::filesystem::path claude_path() const { return dir_ / "session.jsonl"; }
  std::filesystem::path codex_path() const { return dir_ / "rollout-bench.jsonl.zst"; }
  // Bytes of JSON lines read per transcript (decompressed for Codex).
  std::size_t claude_bytes() const { return claude_bytes_; }
  std::size_t codex_bytes() const { return codex_bytes_; }

 private:
  static std::string filler(int i, std::size_t bytes) {
    std::string text;
    while (text.size() < bytes) {
      text += "line " + std::to_string(i) + " of some tool output with paths /src/module_" +
              std::to_string(text.size()) + ".cpp\n";
    }
    return text;
  }

  static std::string claude_session() {
    std::string out;
    for (int i = 0; i < kMessages; ++i) {
      const std::string id = "msg_" + std::to_string(i);
      const Json usage = {
          {"input_tokens", 1200 + i},
          {"output_tokens", 300},
          {"cache_read_input_tokens", 40000},
          {"cache_creation", {{"ephemeral_5m_input_tokens", 0}, {"ephemeral_1h_input_tokens", 900}}}};
      const auto assistant = [&](const Json& block) {
        return Json{
            {"type", "assistant"},
            {"timestamp", "2026-03-04T10:00:00.000Z"},
            {"message",
             {{"id", id}, {"model", "claude-opus-4-5-20251101"}, {"content", {block}}, {"usage", usage}}}}
            .dump();
      };
      out += Json{{"type", "user"},
                  {"message", {{"role", "user"}, {"content", "Please look at item " + std::to_string(i)}}}}
                 .dump() +
             "\n";
      out += assistant({{"type", "thinking"}, {"thinking", filler(i, 2000)}}) + "\n";
      out += assistant({{"type", "tool_use"},
                        {"id", "tu_" + std::to_string(i)},
                        {"name", "Bash"},
                        {"input", {{"command", "grep -rn item" + std::to_string(i) + " src/"}}}}) +
             "\n";
      for (int p = 0; p < 6; ++p) {
        out += Json{{"type", "progress"}, {"data", {{"step", p}, {"detail", filler(p, 400)}}}}.dump() + "\n";
      }
      out += Json{{"type", "user"},
                  {"message",
                   {{"content",
                     {{{"type", "tool_result"},
                       {"tool_use_id", "tu_" + std::to_string(i)},
                       {"content", filler(i, 12000)}}}}}}}
                 .dump() +
             "\n";
    }
    return out;
  }

  static std::string codex_session() {
    std::string out = R"({"type":"session_meta","payload":{"id":"bench"}})"
                      "\n"
                      R"({"type":"turn_context","payload":{"model":"gpt-5"}})"
                      "\n";
    for (int i = 0; i < kMessages; ++i) {
      const std::string call = "call_" + std::to_string(i);
      out +=
          Json{{"type", "event_msg"}, {"payload", {{"type", "agent_message"}, {"message", filler(i, 600)}}}}
              .dump() +
          "\n";
      out += Json{{"type", "response_item"},
                  {"payload",
                   {{"type", "function_call"},
                    {"name", "shell"},
                    {"call_id", call},
                    {"arguments", Json{{"command", {"bash", "-lc", "rg item" + std::to_string(i)}}}.dump()}}}}
                 .dump() +
             "\n";
      out += Json{{"type", "response_item"},
                  {"payload",
                   {{"type", "function_call_output"},
                    {"call_id", call},
                    {"output", Json{{"output", filler(i, 12000)}, {"metadata", {{"exit_code", 0}}}}.dump()}}}}
                 .dump() +
             "\n";
      out += Json{{"type", "event_msg"},
                  {"payload",
                   {{"type", "token_count"},
                    {"info",
                     {{"last_token_usage",
                       {{"input_tokens", 50000}, {"cached_input_tokens", 48000}, {"output_tokens", 200}}}}}}}}
                 .dump() +
             "\n";
    }
    return out;
  }

  static std::string compress(const std::string& bytes) {
    std::string out(ZSTD_compressBound(bytes.size()), '\0');
    const std::size_t n = ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), 3);
    if (ZSTD_isError(n)) {
      throw std::runtime_error(ZSTD_getErrorName(n));
    }
    out.resize(n);
    return out;
  }

  static void write(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  std::filesystem::path dir_;
  std::size_t claude_bytes_ = 0;
  std::size_t codex_bytes_ = 0;
};

const Corpus& corpus() {
  static const Corpus instance;
  return instance;
}

void run(benchmark::State& state, std::string_view tool, const std::filesystem::path& path,
         std::size_t bytes) {
  const vigil::PriceList prices = vigil::bundled_price_list();
  std::size_t turns = 0;
  for (auto _ : state) {
    auto transcript = vigil::build_transcript(tool, path, prices);
    if (!transcript) {
      state.SkipWithError(transcript.error().message.c_str());
      return;
    }
    turns = transcript->turns.size();
    benchmark::DoNotOptimize(transcript);
  }
  state.counters["turns"] = static_cast<double>(turns);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_TranscriptClaudeCode(benchmark::State& state) {
  run(state, "claude_code", corpus().claude_path(), corpus().claude_bytes());
}
void BM_TranscriptCodexCompressed(benchmark::State& state) {
  run(state, "codex", corpus().codex_path(), corpus().codex_bytes());
}

BENCHMARK(BM_TranscriptClaudeCode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TranscriptCodexCompressed)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
