#pragma once
// The one-field parser state kept between reads of a Copilot CLI event log, a Gemini CLI chat log
// or a Qwen Code chat: the session id the file's first line decided, if any. Stored in the file's
// read state as {"session": <text or null>}.
#include <optional>
#include <string>
#include <string_view>

namespace vigil {

struct SessionState {
  std::optional<std::string> session;

  friend bool operator==(const SessionState&, const SessionState&) = default;
};

// {"session":null} or {"session":"<id>"}.
std::string serialize_state(const SessionState& state);

// Other keys are ignored and a missing or null "session" means none; any text that is not such an
// object (the empty text included) gives the initial state.
SessionState read_session_state(std::string_view text);

}  // namespace vigil
