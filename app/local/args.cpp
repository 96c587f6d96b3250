/*
 * Reads a command's JSON arguments by key and turns every failure into an invalid_input error.
 * Each public reader finds its key with member, then checks the value itself or hands it to an
 * internal reader (read_i64, read_optional_text, read_filter) that returns only a complaint.
 * arg_error then frames that complaint with the key and the command. The complaint's wording comes
 * from found and invalid_type, and read_filter stops at the first field that fails.
 */
#include "app/local/args.hpp"

#include <fmt/format.h>

#include <limits>
#include <nlohmann/json.hpp>

namespace vigil::app::local {
namespace {

// A complaint about a value, without the "invalid args" frame.
using Read = std::expected<void, std::string>;

// Gives nullptr both for a missing key and for `object` that is not an object, so non-object args
// read as a missing required key.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(std::string(key));
  return it == object.end() ? nullptr : &*it;
}

// What was found, in the words of the complaint.
std::string found(const Json& v) {
  // Integers are quoted with their value, floats with their JSON text, and strings with their
  // JSON-escaped text: a string x gives `string "x"`. Any other type gets only a kind word.
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", v.dump());
    case Json::value_t::string:
      // The replace handler swaps invalid UTF-8 for U+FFFD instead of letting dump throw while the
      // complaint is being built.
      return "string " + v.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string invalid_type(const Json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found(v), expected);
}

// nlohmann's is_number_integer is also true for unsigned values, so the first branch takes signed
// ones only. An unsigned 9223372036854775808 is one past the i64 maximum and fails with "invalid
// value". A float such as 1.0 reaches the invalid-type complaint.
Read read_i64(const Json& v, std::int64_t& out) {
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    out = v.get<std::int64_t>();
    return {};
  }
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::unexpected(fmt::format("invalid value: integer `{}`, expected i64", u));
    }
    out = static_cast<std::int64_t>(u);
    return {};
  }
  return std::unexpected(invalid_type(v, "i64"));
}

// Null clears `out`, which is how both optional text fields say there is no value.
Read read_optional_text(const Json& v, std::optional<std::string>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  if (v.is_string()) {
    out = v.get<std::string>();
    return {};
  }
  return std::unexpected(invalid_type(v, "a string"));
}

std::expected<Filter, std::string> read_filter(const Json& v) {
  Filter f;
  if (v.is_array()) {
    // Exactly four elements are required, so a three-element array fails with "invalid length 3".
    if (v.size() != 4) {
      return std::unexpected(
          fmt::format("invalid length {}, expected struct Filter with 4 elements", v.size()));
    }
    // Each read runs only while r still holds success, so the first failing element's complaint is
    // the one returned.
    Read r = read_optional_text(v[0], f.tool);
    if (r) r = read_i64(v[1], f.from);
    if (r) r = read_i64(v[2], f.to);
    if (r) r = read_optional_text(v[3], f.project);
    if (!r) return std::unexpected(r.error());
    return f;
  }
  if (!v.is_object()) return std::unexpected(invalid_type(v, "struct Filter"));
  // Fields in declared order; the first complaint wins, so a missing `from` comes before `to`.
  Read r;
  if (const Json* tool = member(v, "tool")) r = read_optional_text(*tool, f.tool);
  if (!r) return std::unexpected(r.error());
  // Only `from` and `to` are required: a missing one fails here, while a missing `tool` or
  // `project` keeps Filter's default.
  for (auto [key, into] : {std::pair{"from", &f.from}, std::pair{"to", &f.to}}) {
    const Json* value = member(v, key);
    if (value == nullptr) return std::unexpected(fmt::format("missing field `{}`", key));
    if (r = read_i64(*value, *into); !r) return std::unexpected(r.error());
  }
  if (const Json* project = member(v, "project")) r = read_optional_text(*project, f.project);
  if (!r) return std::unexpected(r.error());
  return f;
}

std::unexpected<Error> arg_error(std::string_view command, std::string_view key, std::string_view reason) {
  return fail(ErrorKind::invalid_input,
              fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason));
}

std::unexpected<Error> missing(std::string_view command, std::string_view key) {
  // The reason repeats the command and key. For command x and key filter the message is "invalid
  // args `filter` for command `x`: command x missing required key filter".
  return arg_error(command, key, fmt::format("command {} missing required key {}", command, key));
}

}  // namespace

Result<Filter> filter_arg(std::string_view command, const Json& args, std::string_view key) {
  const Json* v = member(args, key);
  if (v == nullptr) return missing(command, key);
  auto f = read_filter(*v);
  if (!f) return arg_error(command, key, f.error());
  return *std::move(f);
}

Result<bool> bool_arg(std::string_view command, const Json& args, std::string_view key) {
  const Json* v = member(args, key);
  if (v == nullptr) return missing(command, key);
  if (!v->is_boolean()) return arg_error(command, key, invalid_type(*v, "a boolean"));
  return v->get<bool>();
}

Result<std::string> text_arg(std::string_view command, const Json& args, std::string_view key) {
  const Json* v = member(args, key);
  if (v == nullptr) return missing(command, key);
  if (!v->is_string()) return arg_error(command, key, invalid_type(*v, "a string"));
  return v->get<std::string>();
}

// An absent key leaves `out` empty, and so does null through read_optional_text. Only a value that
// is neither null nor a string is an error.
Result<std::optional<std::string>> optional_text_arg(std::string_view command, const Json& args,
                                                     std::string_view key) {
  std::optional<std::string> out;
  if (const Json* v = member(args, key)) {
    if (const Read r = read_optional_text(*v, out); !r) return arg_error(command, key, r.error());
  }
  return out;
}

Result<std::optional<std::uint64_t>> optional_count_arg(std::string_view command, const Json& args,
                                                        std::string_view key) {
  const Json* v = member(args, key);
  // Absent and null both give none. A negative integer such as -1 fails with "invalid value:
  // integer `-1`, expected u64", and a float fails on type.
  if (v == nullptr || v->is_null()) return std::optional<std::uint64_t>{};
  if (v->is_number_unsigned()) return std::optional<std::uint64_t>{v->get<std::uint64_t>()};
  if (v->is_number_integer()) {
    const auto i = v->get<std::int64_t>();
    if (i < 0) return arg_error(command, key, fmt::format("invalid value: integer `{}`, expected u64", i));
    return std::optional<std::uint64_t>{static_cast<std::uint64_t>(i)};
  }
  return arg_error(command, key, invalid_type(*v, "u64"));
}

Status check_date_range(const Filter& filter) {
  // The test is strict, so an equal pair (from 5, to 5) counts as empty.
  if (filter.to > filter.from) return {};
  return fail(ErrorKind::invalid_input, std::string(kEmptyRange));
}

}  // namespace vigil::app::local
