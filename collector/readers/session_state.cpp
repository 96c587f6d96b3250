/*
 * Writes and reads the session state; serialising always emits "session", and reading falls back
 * to the empty state on any malformed text.
 */
#include "collector/readers/session_state.hpp"

#include "base/json_parse.hpp"

namespace vigil {

std::string serialize_state(const SessionState& state) {
  nlohmann::json j = nlohmann::json::object();
  if (state.session) {
    j["session"] = *state.session;
  } else {
    j["session"] = nullptr;
  }
  // Invalid UTF-8 in the id is replaced instead of throwing.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

SessionState read_session_state(std::string_view text) {
  const auto parsed = parse_json(text);
  if (!parsed || !parsed->is_object()) return {};
  const Json& j = *parsed;
  const auto it = j.find("session");
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_string()) return {};
  return SessionState{it->get<std::string>()};
}

}  // namespace vigil
