#pragma once
// One JSON line of an assistant's file, parsed for the views. Lines nested deeper than 128
// levels are refused like any other line that does not parse: later steps print parsed values
// recursively, and no record of the assistants comes near that depth.
#include <optional>
#include <string_view>

#include "base/json.hpp"

namespace vigil::insights {

inline constexpr int kMaxJsonDepth = 128;

std::optional<Json> parse_json_line(std::string_view line);

// Member access that tolerates any JSON type: none unless `value` is an object with that member.
const Json* member(const Json& value, std::string_view key);
// The member's text when it is a JSON string.
std::optional<std::string_view> text_member(const Json& value, std::string_view key);

}  // namespace vigil::insights
