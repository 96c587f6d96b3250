// Model ids as each assistant reports them, through the normaliser and the built-in prices.
#include "collector/insights/prices.hpp"
#include "collector/tool.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vigil;
  static const PriceList list = bundled_price_list();
  const std::string_view raw = fuzz::text_of(data, size);
  const TokenCounts counts{10, 20, 30, 40, 50, 60};
  for (Tool tool : kAllTools) {
    (void)normalize_model_id(tool_as_str(tool), raw);
    (void)price_turn(list, tool_as_str(tool), raw, counts);
  }
  return 0;
}
