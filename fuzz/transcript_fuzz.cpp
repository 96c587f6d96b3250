// A session's transcript built from each form of file it is read from: a Claude Code transcript,
// a Codex session file, and the same Codex file compressed with zstd. Every transcript keeps its
// bounds (turn count, text size, UTF-8 text, costs that are numbers and never negative), and the
// compressed Codex file gives the very transcript the plain one gives.
#include <zstd.h>

#include <cmath>
#include <string>

#include "base/utf8.hpp"
#include "collector/insights/transcript.hpp"
#include "fuzz_input.hpp"

namespace {

using vigil::Transcript;

void check_bounds(const Transcript& transcript) {
  VIGIL_FUZZ_CHECK(transcript.turns.size() <= vigil::kMaxTurns);
  for (const auto& turn : transcript.turns) {
    VIGIL_FUZZ_CHECK(turn.text.size() <= vigil::kMaxTurnTextBytes);
    VIGIL_FUZZ_CHECK(vigil::is_valid_utf8(turn.text));
    if (turn.cost_usd) VIGIL_FUZZ_CHECK(std::isfinite(*turn.cost_usd) && *turn.cost_usd >= 0);
  }
}

bool same(const Transcript& a, const Transcript& b) {
  if (a.truncated != b.truncated || a.turns.size() != b.turns.size()) return false;
  for (std::size_t i = 0; i < a.turns.size(); ++i) {
    const auto& x = a.turns[i];
    const auto& y = b.turns[i];
    if (x.at != y.at || x.kind != y.kind || x.text != y.text || x.model != y.model ||
        x.tool_name != y.tool_name || x.tokens != y.tokens || x.cost_usd != y.cost_usd) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vigil;
  static const test::TempDir folder;
  static const std::filesystem::path plain = folder.path() / "session.jsonl";
  static const std::filesystem::path packed = folder.path() / "rollout.jsonl.zst";
  static const PriceList prices = bundled_price_list();
  const std::string_view text = fuzz::text_of(data, size);
  test::write_file(plain, text);
  std::string frame(ZSTD_compressBound(text.size()), '\0');
  const std::size_t n = ZSTD_compress(frame.data(), frame.size(), text.data(), text.size(), 1);
  VIGIL_FUZZ_CHECK(!ZSTD_isError(n));
  frame.resize(n);
  test::write_file(packed, frame);

  const auto claude = build_transcript("claude_code", plain, prices);
  VIGIL_FUZZ_CHECK(claude.has_value());
  check_bounds(*claude);
  const auto codex = build_transcript("codex", plain, prices);
  VIGIL_FUZZ_CHECK(codex.has_value());
  check_bounds(*codex);
  const auto codex_packed = build_transcript("codex", packed, prices);
  VIGIL_FUZZ_CHECK(codex_packed.has_value());
  VIGIL_FUZZ_CHECK(same(*codex, *codex_packed));
  return 0;
}
