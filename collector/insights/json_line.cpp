/*
 * Turns one line into a Json value, refusing it when it fails to parse or nests past
 * kMaxJsonDepth, and reads members without throwing: a value that is not an object, or a member of
 * another type, gives none.
 */
#include "collector/insights/json_line.hpp"

#include "base/json_parse.hpp"

namespace vigil::insights {

std::optional<Json> parse_json_line(std::string_view line) {
  auto value = parse_json_as<Json>(line, nullptr, kMaxJsonDepth);
  if (!value) return std::nullopt;
  return *std::move(value);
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
