// The model-id normaliser and the cost of a usage, declared in prices.hpp.
#include <string>

#include "collector/insights/prices.hpp"
#include "collector/insights/text.hpp"
#include "collector/regex.hpp"

namespace vigil {
namespace {

// A model id ends where its text ends: a trailing line feed is part of the id.
constexpr RegexOptions kIdEnd{.dollar_end_only = true};

struct ModelPatterns {
  Regex vendor_folder{"^(models|anthropic|openai|google)/", kIdEnd};
  Regex openai_family{"^(gpt|chatgpt|codex|o[0-9])", kIdEnd};
  Regex version_dot{"([0-9])\\.([0-9])", kIdEnd};
  Regex date_suffix{"[@-][0-9]{8}$", kIdEnd};
  Regex iso_date_suffix{"-[0-9]{4}-[0-9]{2}-[0-9]{2}$", kIdEnd};
  Regex google_build_suffix{"(-(preview|exp)(-[a-z0-9-]+)?|-[0-9]{3})$", kIdEnd};
  // A Claude model served through Bedrock: an optional region or inference profile ("us.",
  // "us-gov.", "global."), the vendor, the model, and a version with an optional revision and
  // context size behind ("-v1:0", "-v2:0:200k").
  Regex bedrock_claude{"^(?:[a-z]+(?:-[a-z]+)?\\.)?anthropic\\.(claude.*?)(?:-v([0-9]+)(?::[0-9a-z]+)*)?$",
                       kIdEnd};
};

const ModelPatterns& patterns() {
  static const ModelPatterns compiled;
  return compiled;
}

void remove_first(std::string& text, const Regex& pattern) {
  RegexMatch match(pattern);
  if (match.find(text, 0)) {
    const RegexSpan span = *match.group(0);
    text.erase(span.begin, span.end - span.begin);
  }
}

// Anthropic spells versions with hyphens where tools often write dots (4.5 → 4-5). Matches do
// not overlap, so 4.5.1 becomes 4-5.1.
void hyphenate_version_dots(std::string& text) {
  RegexMatch match(patterns().version_dot);
  for (std::size_t from = 0; match.find(text, from); from = match.group(0)->end) {
    text[match.group(0)->begin + 1] = '-';
  }
}

// The suffixes every provider's ids may carry, removed once each in this order: a date, an ISO
// date, "-latest", and at Google a preview, experimental or build tag.
void remove_suffixes(std::string& text, bool google) {
  const ModelPatterns& p = patterns();
  remove_first(text, p.date_suffix);
  remove_first(text, p.iso_date_suffix);
  if (text.ends_with("-latest")) {
    text.resize(text.size() - 7);
  }
  if (google) {
    remove_first(text, p.google_build_suffix);
  }
}

// Bedrock's rows are named "anthropic." and the Anthropic id, with "-v2" and up kept where a model
// had several versions; the first version carries no suffix.
std::optional<ModelRef> bedrock_model(const std::string& text) {
  RegexMatch match(patterns().bedrock_claude);
  if (!match.find(text, 0)) {
    return std::nullopt;
  }
  const RegexSpan name = *match.group(1);
  std::string model = text.substr(name.begin, name.end - name.begin);
  hyphenate_version_dots(model);
  remove_suffixes(model, false);
  std::string id = "anthropic." + model;
  if (const auto version = match.group(2)) {
    const std::string_view number(text.data() + version->begin, version->end - version->begin);
    if (number != "1") {
      id.append("-v").append(number);
    }
  }
  return ModelRef{"bedrock", std::move(id)};
}

// A counter that is zero needs no price and adds nothing; any other needs its price.
std::optional<double> part(std::int64_t count, std::optional<double> price) {
  if (count == 0) {
    return 0.0;
  }
  if (!price) {
    return std::nullopt;
  }
  return static_cast<double>(count) * *price;
}

}  // namespace

std::optional<ModelRef> normalize_model_id(std::string_view tool, std::string_view raw) {
  const ModelPatterns& p = patterns();
  std::string folded(trim_space(raw));
  // The vendor folder is matched before lower-casing, so only a lower-case folder goes.
  remove_first(folded, p.vendor_folder);
  std::string text = lower_case(folded);

  if (auto bedrock = bedrock_model(text)) {
    return bedrock;
  }
  std::string_view provider;
  bool anthropic = false;
  if (text.starts_with("claude")) {
    provider = "anthropic";
    anthropic = true;
  } else if (RegexMatch(p.openai_family).find(text, 0)) {
    provider = "openai";
  } else if (text.starts_with("gemini")) {
    provider = "google";
  } else if (tool == "codex") {
    provider = "openai";
  } else if (tool == "gemini_cli") {
    provider = "google";
  } else if (tool == "claude_code" || tool == "claude_chat") {
    provider = "anthropic";
    anthropic = true;
  } else {
    return std::nullopt;
  }

  if (anthropic) {
    hyphenate_version_dots(text);
  }
  remove_suffixes(text, provider == "google");
  return ModelRef{std::string(provider), std::move(text)};
}

std::optional<ProviderPrice> price_for_model(const PriceList& list, std::string_view tool,
                                             std::string_view raw) {
  auto model = normalize_model_id(tool, raw);
  if (!model) {
    return std::nullopt;
  }
  // The raw id first: an alias may name an id that normalisation would change (a preview id).
  std::string_view model_id = model->model_id;
  if (const std::string* alias = list.find_alias(model->provider, raw)) {
    model_id = *alias;
  } else if (const std::string* canonical = list.find_alias(model->provider, model->model_id)) {
    model_id = *canonical;
  }
  const Price* price = list.find_price(model->provider, model_id);
  if (price == nullptr) {
    return std::nullopt;
  }
  return ProviderPrice{std::move(model->provider), *price};
}

std::optional<double> cost_usd_of(std::string_view provider, const Price& price, const TokenCounts& counts) {
  const auto input = part(counts.input, price.input);
  const auto output = part(counts.output, price.output);
  const auto cache_read = part(counts.cache_read, price.cache_read);
  const auto write_5m = part(counts.cw5, price.cache_write);
  // One-hour cache writes of Claude models cost twice the input price, at Anthropic and through
  // Bedrock alike, whatever cache_write says.
  const bool claude_pricing = provider == "anthropic" || provider == "bedrock";
  const auto write_1h = claude_pricing && price.input ? part(counts.cw1h, *price.input * 2.0)
                                                      : part(counts.cw1h, price.cache_write);
  if (!input || !output || !cache_read || !write_5m || !write_1h) {
    return std::nullopt;
  }
  return (*write_1h + (((*input + *output) + *cache_read) + *write_5m)) / 1'000'000.0;
}

std::optional<double> price_turn(const PriceList& list, std::string_view tool, std::string_view raw,
                                 const TokenCounts& counts) {
  const auto price = price_for_model(list, tool, raw);
  if (!price) {
    return std::nullopt;
  }
  return cost_usd_of(price->provider, price->price, counts);
}

}  // namespace vigil
