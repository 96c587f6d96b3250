#pragma once
// Users as a sentence names them.
#include <sys/types.h>

#include <optional>
#include <string>

namespace vigil::platform {

// The user's login name; none when the system knows no name for it.
std::optional<std::string> user_name(uid_t uid);

}  // namespace vigil::platform
