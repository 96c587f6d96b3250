// The transcript of one large Claude Code session: a generated file of about 20 MB with the mix
// real sessions have (thinking, long tool results, many progress lines that make no turn, one
// usage per message), kept just under the turn limit so the whole file is read.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "collector/insights/prices.hpp"
#include "collector/insights/transcript.hpp"

namespace {

using vigil::Json;

// Each message writes one user prompt, two assistant lines and one tool result, about 32 KB in
// all: 4,000 of thinking, 10,000 of progress and on average 18,000 of result ((30,000 + 3 ×
// 14,000) / 4), so 600 messages make about 19 MB before JSON escaping.
constexpr int kMessages = 600;  // three turns each: 1800 turns
// Progress lines per message, each with about 1,000 bytes of detail.
constexpr int kProgressLines = 10;

// Writes the session file into a fresh temporary folder when built and removes the folder when
// destroyed.
class Corpus {
 public:
  Corpus() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vigil-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("mkdtemp failed");
    }
    dir_ = pattern;
    const std::string text = session();
    std::ofstream(path(), std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
    // Kept so the benchmark can report megabytes and bytes per second without reading the file
    // again.
    bytes_ = text.size();
  }
  ~Corpus() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::filesystem::path path() const { return dir_ / "session.jsonl"; }
  std::size_t bytes() const { return bytes_; }

 private:
  // Appends whole lines until the text reaches `bytes`, so it may overshoot by up to one line;
  // each line embeds the current length, so no two lines of one call are alike.
  static std::string filler(int i, std::size_t bytes) {
    std::string text;
    while (text.size() < bytes) {
      text += "line " + std::to_string(i) + " of some tool output with paths /src/module_" +
              std::to_string(text.size()) + ".cpp\n";
    }
    return text;
  }

  static std::string session() {
    std::string out;
    for (int i = 0; i < kMessages; ++i) {
      const std::string id = "msg_" + std::to_string(i);
      // Minutes run 10 to 19 (i / 60) and seconds 10 to 59 (i % 50), so every stamp is a valid
      // time; for example, message 125 gets 10:12:35.
      const std::string at =
          "2026-03-04T10:" + std::to_string(10 + i / 60) + ":" + std::to_string(10 + i % 50) + ".000Z";
      const Json usage = {
          {"input_tokens", 1200 + i},
          {"output_tokens", 300},
          {"cache_read_input_tokens", 40000},
          {"cache_creation", {{"ephemeral_5m_input_tokens", 0}, {"ephemeral_1h_input_tokens", 900}}}};
      // Both assistant lines of a message share its id, model, timestamp and usage and differ only
      // in their content block.
      const auto assistant = [&](const Json& block) {
        return Json{
            {"type", "assistant"},
            {"timestamp", at},
            {"message",
             {{"id", id}, {"model", "claude-opus-4-5-20251101"}, {"content", {block}}, {"usage", usage}}}}
            .dump();
      };
      out += Json{{"type", "user"},
                  {"timestamp", at},
                  {"message", {{"role", "user"}, {"content", "Please look at item " + std::to_string(i)}}}}
                 .dump() +
             "\n";
      out += assistant({{"type", "thinking"}, {"thinking", filler(i, 4000)}}) + "\n";
      out += assistant({{"type", "tool_use"},
                        {"id", "tu_" + std::to_string(i)},
                        {"name", "Bash"},
                        {"input", {{"command", "grep -rn item" + std::to_string(i) + " src/"}}}}) +
             "\n";
      for (int p = 0; p < kProgressLines; ++p) {
        out += Json{{"type", "progress"}, {"data", {{"step", p}, {"detail", filler(p, 1000)}}}}.dump() + "\n";
      }
      // Every fourth result is longer than a turn may hold, so cutting is measured too.
      out += Json{{"type", "user"},
                  {"timestamp", at},
                  {"message",
                   {{"content",
                     {{{"type", "tool_result"},
                       {"tool_use_id", "tu_" + std::to_string(i)},
                       {"content", filler(i, i % 4 == 0 ? 30000 : 14000)}}}}}}}
                 .dump() +
             "\n";
    }
    return out;
  }

  std::filesystem::path dir_;
  std::size_t bytes_ = 0;
};

const Corpus& corpus() {
  // Built on first call and destroyed at program exit, which removes the temporary folder.
  static const Corpus instance;
  return instance;
}

void BM_TranscriptClaudeCode20MB(benchmark::State& state) {
  // The price list is built once, outside the timed loop.
  const vigil::PriceList prices = vigil::bundled_price_list();
  const auto& file = corpus();  // generated before the clock starts
  std::size_t turns = 0;
  for (auto _ : state) {
    auto transcript = vigil::build_transcript("claude_code", file.path(), prices);
    // A failed build stops this benchmark and reports the error instead of timing nothing.
    if (!transcript) {
      state.SkipWithError(transcript.error().message.c_str());
      return;
    }
    // Only the last iteration's count is kept, since every run reads the same file.
    turns = transcript->turns.size();
    benchmark::DoNotOptimize(transcript);
  }
  state.counters["turns"] = static_cast<double>(turns);
  state.counters["MB"] = static_cast<double>(file.bytes()) / 1e6;
  // Iterations times file size, so the report shows read throughput.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.bytes()));
}
BENCHMARK(BM_TranscriptClaudeCode20MB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
