/*
 * Builds a PriceList from JSON text and keeps the process-wide current one. build_price_list
 * parses strictly, so a key repeated within any one object fails. It then checks that "prices" is
 * an array and that "aliases" is absent or an array, and reads each entry with its position, such
 * as "prices[3]", in any error. Both maps are filled, and a later entry replaces an earlier one.
 * The current list is an atomic shared_ptr, first set from the bundled text; readers load a
 * snapshot, and a replacement stores a whole new list, so no snapshot changes under its holder.
 */
#include "collector/insights/prices.hpp"

#include <atomic>
#include <stdexcept>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/json_parse.hpp"

namespace vigil {
namespace {

// nlohmann keeps the last of two equal keys; the list format forbids them, so the parse callback
// notes the first repeat and the build fails on it.
struct DuplicateKeys {
  // One key set per object still open, innermost last; a key is checked only against its own
  // object, so {"a":{"a":1}} has no repeat.
  std::vector<std::unordered_set<std::string>> open_objects;
  std::optional<std::string> first_repeat;

  // Returns true for every event, so the parser keeps every value; the repeat only shows
  // afterwards, in first_repeat.
  bool on_event(Json::parse_event_t event, const Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        open_objects.pop_back();
        break;
      case Json::parse_event_t::key:
        // A key event comes only inside an open object, so open_objects has an entry here; only
        // the first repeated key is kept for the message.
        if (!open_objects.back().insert(parsed.get<std::string>()).second && !first_repeat) {
          first_repeat = parsed.get<std::string>();
        }
        break;
      default:
        break;
    }
    return true;
  }
};

Result<Json> parse_strict(std::string_view text) {
  DuplicateKeys duplicates;
  VIGIL_TRY_ASSIGN(Json doc, parse_json_as<Json>(text, [&](int, Json::parse_event_t event, Json& parsed) {
                     return duplicates.on_event(event, parsed);
                   }));
  // The parse itself succeeded here; a repeat fails the whole build, naming the first one found,
  // e.g. duplicate field "input".
  if (duplicates.first_repeat) {
    return fail(ErrorKind::invalid_input, "duplicate field \"" + *duplicates.first_repeat + "\"");
  }
  return doc;
}

Result<std::string> required_text(const Json& object, const char* key, const std::string& where) {
  const auto it = object.find(key);
  if (it == object.end()) {
    return fail(ErrorKind::invalid_input, where + ": missing field \"" + key + "\"");
  }
  if (!it->is_string()) {
    return fail(ErrorKind::invalid_input, where + ": invalid type for \"" + key + "\", expected a string");
  }
  return it->get<std::string>();
}

Result<std::optional<double>> optional_number(const Json& object, const char* key, const std::string& where) {
  const auto it = object.find(key);
  // An absent key and an explicit null both mean no price, never 0; integers are read as double.
  if (it == object.end() || it->is_null()) {
    return std::optional<double>{};
  }
  if (!it->is_number()) {
    return fail(ErrorKind::invalid_input,
                where + ": invalid type for \"" + key + "\", expected a number or null");
  }
  return std::optional<double>{it->get<double>()};
}

Result<std::pair<ModelKey, Price>> read_price(const Json& entry, const std::string& where) {
  if (!entry.is_object()) {
    return fail(ErrorKind::invalid_input, where + ": invalid type, expected an object");
  }
  VIGIL_TRY_ASSIGN(auto provider, required_text(entry, "provider", where));
  VIGIL_TRY_ASSIGN(auto model_id, required_text(entry, "model_id", where));
  VIGIL_TRY_ASSIGN(auto input, optional_number(entry, "input", where));
  VIGIL_TRY_ASSIGN(auto output, optional_number(entry, "output", where));
  VIGIL_TRY_ASSIGN(auto cache_read, optional_number(entry, "cache_read", where));
  VIGIL_TRY_ASSIGN(auto cache_write, optional_number(entry, "cache_write", where));
  return std::pair{ModelKey{std::move(provider), std::move(model_id)},
                   Price{input, output, cache_read, cache_write}};
}

Result<std::pair<ModelKey, std::string>> read_alias(const Json& entry, const std::string& where) {
  if (!entry.is_object()) {
    return fail(ErrorKind::invalid_input, where + ": invalid type, expected an object");
  }
  VIGIL_TRY_ASSIGN(auto provider, required_text(entry, "provider", where));
  VIGIL_TRY_ASSIGN(auto model_raw, required_text(entry, "model_raw", where));
  VIGIL_TRY_ASSIGN(auto model_id, required_text(entry, "model_id", where));
  return std::pair{ModelKey{std::move(provider), std::move(model_raw)}, std::move(model_id)};
}

// Gives nullptr only for an absent optional array; a wrong type fails whether the array is
// required or not.
Result<const Json*> array_member(const Json& doc, const char* key, bool required) {
  const auto it = doc.find(key);
  if (it == doc.end()) {
    if (required) {
      return fail(ErrorKind::invalid_input, std::string("missing field \"") + key + "\"");
    }
    return nullptr;
  }
  if (!it->is_array()) {
    return fail(ErrorKind::invalid_input, std::string("invalid type for \"") + key + "\", expected an array");
  }
  return &*it;
}

// Function-local static, built on first use by parsing the bundled text; a bundled list that fails
// to build throws std::logic_error from here.
std::atomic<std::shared_ptr<const PriceList>>& global_list() {
  static std::atomic<std::shared_ptr<const PriceList>> list{
      std::make_shared<const PriceList>(bundled_price_list())};
  return list;
}

}  // namespace

std::size_t ModelKeyHash::operator()(ModelKeyView key) const {
  const std::size_t a = std::hash<std::string_view>{}(key.provider);
  const std::size_t b = std::hash<std::string_view>{}(key.model);
  // Mixes a into b's side, so the order of the two texts matters: (p, m) and (m, p) generally hash
  // differently.
  return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
}

const Price* PriceList::find_price(std::string_view provider, std::string_view model_id) const {
  const auto it = prices.find(ModelKeyView{provider, model_id});
  return it == prices.end() ? nullptr : &it->second;
}

const std::string* PriceList::find_alias(std::string_view provider, std::string_view model_raw) const {
  const auto it = aliases.find(ModelKeyView{provider, model_raw});
  return it == aliases.end() ? nullptr : &it->second;
}

Result<PriceList> build_price_list(std::string_view json_text) {
  VIGIL_TRY_ASSIGN(auto doc, parse_strict(json_text));
  if (!doc.is_object()) {
    return fail(ErrorKind::invalid_input, "invalid type, expected a price list object");
  }
  VIGIL_TRY_ASSIGN(auto prices, array_member(doc, "prices", true));
  VIGIL_TRY_ASSIGN(auto aliases, array_member(doc, "aliases", false));

  // Every defect of the text is found before the emptiness rule, as a JSON reader would.
  // A later entry with the same key replaces the earlier one, in both arrays.
  PriceList list;
  std::size_t index = 0;
  for (const auto& entry : *prices) {
    // Each entry is named by its position, so an error reads e.g. "prices[2]: missing field
    // \"model_id\"".
    VIGIL_TRY_ASSIGN(auto price, read_price(entry, "prices[" + std::to_string(index++) + "]"));
    list.prices.insert_or_assign(std::move(price.first), price.second);
  }
  if (aliases != nullptr) {
    index = 0;
    for (const auto& entry : *aliases) {
      VIGIL_TRY_ASSIGN(auto alias, read_alias(entry, "aliases[" + std::to_string(index++) + "]"));
      list.aliases.insert_or_assign(std::move(alias.first), std::move(alias.second));
    }
  }
  // Checked after all entries: {"prices":[],"aliases":[5]} fails on aliases[0], not on emptiness.
  if (prices->empty()) {
    return fail(ErrorKind::invalid_input, "price list is empty");
  }
  return list;
}

PriceList bundled_price_list() {
  auto list = build_price_list(bundled_prices_json());
  if (!list) {
    throw std::logic_error("bundled prices.json parses");
  }
  return std::move(*list);
}

std::shared_ptr<const PriceList> current_price_list() {
  // load copies the shared_ptr atomically, so the snapshot keeps its list alive even after a
  // replacement.
  return global_list().load();
}

void replace_price_list(PriceList list) {
  // The old list is freed once the last snapshot holding it is released.
  auto next = std::make_shared<const PriceList>(std::move(list));
  global_list().store(std::move(next));
}

}  // namespace vigil
