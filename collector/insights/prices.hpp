#pragma once
// The model price list, the model-id normaliser and usage cost: the only source of money figures.
//
// A price list is always built from one JSON format (the built-in list, prices.json in the
// application data directory, or the service's price endpoint). One process-wide list is current
// at a time: readers copy a snapshot and compute on it; a refresh builds a new list first and then
// swaps it in whole, so no computation ever sees a list change half-way.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/result.hpp"
#include "collector/tokens.hpp"

namespace vigil {

// One model's prices in US dollars per 1,000,000 tokens. A missing price is not a price of 0.
struct Price {
  std::optional<double> input;
  std::optional<double> output;
  std::optional<double> cache_read;
  std::optional<double> cache_write;

  friend bool operator==(const Price&, const Price&) = default;
};

// (provider, model id) as map key; looked up through the view form without copying the texts.
struct ModelKeyView {
  std::string_view provider;
  std::string_view model;
};
struct ModelKey {
  std::string provider;
  std::string model;
  operator ModelKeyView() const { return {provider, model}; }
};
struct ModelKeyHash {
  using is_transparent = void;
  std::size_t operator()(ModelKeyView key) const;
};
struct ModelKeyEqual {
  using is_transparent = void;
  bool operator()(ModelKeyView a, ModelKeyView b) const {
    return a.provider == b.provider && a.model == b.model;
  }
};

// Immutable once built. Keys compare as exact bytes (case-sensitive, untrimmed).
struct PriceList {
  // (provider, model_id) → prices.
  std::unordered_map<ModelKey, Price, ModelKeyHash, ModelKeyEqual> prices;
  // (provider, model id as a tool reports it) → canonical model_id.
  std::unordered_map<ModelKey, std::string, ModelKeyHash, ModelKeyEqual> aliases;

  const Price* find_price(std::string_view provider, std::string_view model_id) const;
  const std::string* find_alias(std::string_view provider, std::string_view model_raw) const;
};

// Builds a list from its JSON text. Errors: "price list is empty" when "prices" is an empty array,
// otherwise a description of the JSON defect (syntax, missing required key, wrong type, a key given
// twice in one object). Never stops the process on bad input.
Result<PriceList> build_price_list(std::string_view json_text);

// The JSON text of the built-in list, and the list it builds. The built-in text is trusted: its
// failure to build is a programming error (throws std::logic_error("bundled prices.json parses")).
std::string_view bundled_prices_json();
PriceList bundled_price_list();

// The process-wide list: the built-in list until the first replacement. Never blocks on a
// computation; the snapshot stays valid for as long as its holder keeps it.
std::shared_ptr<const PriceList> current_price_list();
void replace_price_list(PriceList list);

// --- Model normaliser and cost ---

// A provider ("anthropic", "openai", "google", or "bedrock" for Claude served through Bedrock) and
// a canonical model id.
struct ModelRef {
  std::string provider;
  std::string model_id;

  friend bool operator==(const ModelRef&, const ModelRef&) = default;
};

// (tool name, model id as stored or reported) → provider and canonical id; none when the model
// belongs to no provider this program prices.
std::optional<ModelRef> normalize_model_id(std::string_view tool, std::string_view raw);

struct ProviderPrice {
  std::string provider;
  Price price;
};
// The model's prices through its normalised id and the list's aliases; none when unknown.
std::optional<ProviderPrice> price_for_model(const PriceList& list, std::string_view tool,
                                             std::string_view raw);

// US dollars; none when a counter that is not zero has no price (unpriced, never a cost of 0).
// Reasoning tokens are not priced: the output holds them. Claude's one-hour cache writes
// ("anthropic" and "bedrock") cost twice the input price.
std::optional<double> cost_usd_of(std::string_view provider, const Price& price, const TokenCounts& counts);

// price_for_model, then cost_usd_of.
std::optional<double> price_turn(const PriceList& list, std::string_view tool, std::string_view raw,
                                 const TokenCounts& counts);

}  // namespace vigil
