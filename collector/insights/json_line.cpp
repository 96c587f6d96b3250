#include "collector/insights/json_line.hpp"

#include <nlohmann/json.hpp>

namespace vigil::insights {

std::optional<Json> parse_json_line(std::string_view line) {
  bool too_deep = false;
  Json value = Json::parse(
      line.begin(), line.end(),
      [&too_deep](int depth, Json::parse_event_t event, Json&) {
        if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
            depth >= kMaxJsonDepth) {
          too_deep = true;
          return false;
        }
        return true;
      },
      /*allow_exceptions=*/false);
  if (value.is_discarded() || too_deep) {
    return std::nullopt;
  }
  return value;
}

const Json* member(const Json& value, std::string_view key) {
  if (!value.is_object()) {
    return nullptr;
  }
  const auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

std::optional<std::string_view> text_member(const Json& value, std::string_view key) {
  const Json* m = member(value, key);
  if (m == nullptr || !m->is_string()) {
    return std::nullopt;
  }
  return std::string_view(m->get_ref<const std::string&>());
}

}  // namespace vigil::insights
