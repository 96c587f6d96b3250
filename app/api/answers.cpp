#include "app/api/answers.hpp"

#include "app/api/client.hpp"
#include "base/json_parse.hpp"
#include "platform/credentials.hpp"

#include <array>
#include <functional>
#include <limits>
#include <utility>

namespace vigil::api {
namespace {

// The members of a record, by name from an object or by position from an array of exactly as
// many elements. A missing member is a null pointer.
template <std::size_t N>
std::optional<std::array<const Json*, N>> members(const Json& value,
                                                  const std::array<const char*, N>& names) {
  std::array<const Json*, N> out{};
  if (value.is_object()) {
    for (std::size_t i = 0; i < N; ++i) {
      const auto it = value.find(names[i]);
      out[i] = it == value.end() ? nullptr : &*it;
    }
    return out;
  }
  if (value.is_array() && value.size() == N) {
    for (std::size_t i = 0; i < N; ++i) out[i] = &value[i];
    return out;
  }
  return std::nullopt;
}

// A non-negative integer written without fraction or exponent.
std::optional<std::uint64_t> whole_number(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

bool read(const Json* v, std::string& out) {
  if (v == nullptr || !v->is_string()) return false;
  out = v->get<std::string>();
  return true;
}

bool read(const Json* v, std::optional<std::string>& out) {
  if (v == nullptr || v->is_null()) {
    out.reset();
    return true;
  }
  if (!v->is_string()) return false;
  out = v->get<std::string>();
  return true;
}

bool read(const Json* v, std::uint64_t& out) {
  const auto n = v == nullptr ? std::nullopt : whole_number(*v);
  if (!n) return false;
  out = *n;
  return true;
}

bool read(const Json* v, std::uint32_t& out) {
  std::uint64_t wide = 0;
  if (!read(v, wide) || wide > std::numeric_limits<std::uint32_t>::max()) return false;
  out = static_cast<std::uint32_t>(wide);
  return true;
}

// Any JSON value, null included; the member must be there.
bool read(const Json* v, Json& out) {
  if (v == nullptr) return false;
  out = *v;
  return true;
}

// Nested records read by the same rule.
bool read(const Json* v, User& out);
bool read(const Json* v, Workspace& out);

template <std::size_t N, class... Fields>
bool read_record(const Json& value, const std::array<const char*, N>& names, Fields&... fields) {
  static_assert(sizeof...(Fields) == N);
  const auto found = members(value, names);
  if (!found) return false;
  std::size_t i = 0;
  return (read((*found)[i++], fields) && ...);
}

bool read(const Json* v, User& out) {
  return v != nullptr && read_record(*v, std::array{"email", "name"}, out.email, out.name);
}

bool read(const Json* v, Workspace& out) {
  return v != nullptr && read_record(*v, std::array{"id", "name"}, out.id, out.name);
}

template <class Record>
ApiResult<Record> decoded(bool ok, Record record) {
  if (!ok) return attention(kUnreadableAnswerText);
  return record;
}

// Follows the parse of a token answer: whether what it reads next is the device id's value, the
// member after the name "device_id" of the top object, or the second value of the top array.
class DeviceIdWatch {
 public:
  bool at_device_id() const { return at_device_id_; }

  bool operator()(int depth, nlohmann::detail::parse_event_t event, Json& parsed) {
    using Event = nlohmann::detail::parse_event_t;
    if (depth == 0 && (event == Event::object_start || event == Event::array_start))
      top_is_array_ = event == Event::array_start;
    const bool element_done =
        depth == 1 && (event == Event::value || event == Event::object_end || event == Event::array_end);
    if (top_is_array_ && element_done) ++elements_;
    at_device_id_ = top_is_array_ ? element_done && elements_ == 1
                                  : depth == 1 && event == Event::key && parsed == "device_id";
    return true;
  }

 private:
  bool top_is_array_ = false;
  std::size_t elements_ = 0;
  bool at_device_id_ = false;
};

// Whether the parse stopped inside a string for what the string holds (a byte that is never UTF-8,
// an escape that names no character, a control character), rather than at a value that is no string
// or at the end of the text: the lexer's "invalid string", unless the text ended inside it (a string
// whose closing quote never came).
bool stopped_inside_string(std::string_view why) {
  return why.find("invalid string") != std::string_view::npos &&
         why.find("missing closing quote") == std::string_view::npos;
}

ApiError unkeepable_device_id() {
  return ApiError{ErrorKind::invalid_input, kUnkeepableDeviceIdText, 0, {}, {}};
}

}  // namespace

template <>
ApiResult<TokenResponse> decode_answer<TokenResponse>(const Json& answer) {
  TokenResponse r;
  const bool ok = read_record(answer, std::array{"token", "device_id", "user", "workspace", "ingest_url"},
                              r.token, r.device_id, r.user, r.workspace, r.ingest_url);
  // Every later request carries the token in a header line.
  const bool usable = ok && token_fits_header(r.token);
  return decoded(usable, std::move(r));
}

ApiResult<TokenResponse> read_token_answer(std::string_view text) {
  DeviceIdWatch watch;
  auto answer = parse_json_as<Json>(text, std::ref(watch));
  // Only a device id that is text Vigil can't store; an answer cut short after the name, or a value
  // that is no text at all, is an answer Vigil can't read.
  if (!answer && watch.at_device_id() && stopped_inside_string(answer.error().message))
    return std::unexpected(unkeepable_device_id());
  auto token = decode_answer<TokenResponse>(answer ? *std::move(answer) : Json(nullptr));
  // The keyring is handed C strings: an id it would read as another device's (a NUL inside) must
  // never reach it, nor the settings that name the entries to read and remove.
  if (token && !platform::is_keyring_name(token->device_id)) return std::unexpected(unkeepable_device_id());
  return token;
}

template <>
ApiResult<Me> decode_answer<Me>(const Json& answer) {
  Me r;
  const bool ok = read_record(answer, std::array{"user", "workspace", "content_capture", "lookback_days"},
                              r.user, r.workspace, r.content_capture, r.lookback_days);
  return decoded(ok, std::move(r));
}

template <>
ApiResult<Accepted> decode_answer<Accepted>(const Json& answer) {
  Accepted r;
  const bool ok = read_record(answer, std::array{"sessions", "usage_hourly", "commits", "pr_links"},
                              r.sessions, r.usage_hourly, r.commits, r.pr_links);
  return decoded(ok, r);
}

ApiResult<ContentAnswer> parse_accepted(const Json& answer) {
  if (!answer.is_object()) return attention(kUnexpectedAnswerText);
  const auto accepted_it = answer.find("accepted");
  const auto accepted = accepted_it == answer.end() ? std::nullopt : whole_number(*accepted_it);
  if (!accepted) return attention(kUnexpectedAnswerText);

  ContentAnswer out;
  if (const auto ids = answer.find("retry_item_ids"); ids != answer.end() && ids->is_array()) {
    for (const auto& id : *ids) {
      if (id.is_string()) out.retry_item_ids.push_back(id.get<std::string>());
    }
  }
  std::uint64_t not_captured = 0;
  if (const auto it = answer.find("not_captured"); it != answer.end()) {
    not_captured = whole_number(*it).value_or(0);
  }
  std::uint64_t handled = 0;
  if (!__builtin_add_overflow(*accepted, not_captured, &handled)) out.handled = handled;
  return out;
}

bool ContentAnswer::accounts_for(std::size_t sent) const {
  std::uint64_t total = 0;
  return handled && !__builtin_add_overflow(*handled, retry_item_ids.size(), &total) && total == sent;
}

}  // namespace vigil::api
