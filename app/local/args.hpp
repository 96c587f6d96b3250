#pragma once
// Reading the local-data commands' JSON arguments by key. Every failure is an invalid_input error
// "invalid args `<key>` for command `<command>`: <reason>", where the reason is
// "command <command> missing required key <key>" for a missing required argument, or the reader's
// complaint about the value ("missing field `from`", "invalid type: string \"x\", expected i64",
// "invalid length 3, expected struct Filter with 4 elements", ...).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"
#include "collector/insights/input.hpp"

namespace vigil::app::local {

// `filter`: an object with `from` and `to` (64-bit integers written without fraction or
// exponent) and optional `tool` and `project` (string or null), other keys ignored; or an array of
// exactly those four values in the order tool, from, to, project.
Result<Filter> filter_arg(std::string_view command, const Json& args, std::string_view key = "filter");

// A required boolean.
Result<bool> bool_arg(std::string_view command, const Json& args, std::string_view key);

// A required string.
Result<std::string> text_arg(std::string_view command, const Json& args, std::string_view key);

// A string, or none when the key is absent or null.
Result<std::optional<std::string>> optional_text_arg(std::string_view command, const Json& args,
                                                     std::string_view key);

// An integer from 0 to 2^64 - 1, or none when the key is absent or null.
Result<std::optional<std::uint64_t>> optional_count_arg(std::string_view command, const Json& args,
                                                        std::string_view key);

// "The date range is empty." unless to > from.
Status check_date_range(const Filter& filter);

inline constexpr std::string_view kEmptyRange = "The date range is empty.";

}  // namespace vigil::app::local
