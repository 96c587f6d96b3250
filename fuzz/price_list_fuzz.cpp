// A price list (prices.json, or the service's price endpoint), and prices looked up in a list
// that builds.
#include "collector/insights/prices.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vigil;
  const auto list = build_price_list(fuzz::text_of(data, size));
  if (!list) return 0;
  const TokenCounts counts{1000, 2000, 3000, 400, 500, 600};
  for (const auto& [key, model] : list->aliases) {
    (void)list->find_price(key.provider, model);
    (void)price_turn(*list, "claude_code", key.model, counts);
  }
  for (const auto& [key, price] : list->prices) (void)cost_usd_of(key.provider, price, counts);
  return 0;
}
