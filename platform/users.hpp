#pragma once
// Users as the system's user database knows them.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace vigil::platform {

struct UserEntry {
  std::string name;            // the login name; empty when the entry has none
  std::filesystem::path home;  // empty when the entry has none
};

// The user database's entry for `uid`; none when the system knows no such user.
std::optional<UserEntry> user_entry(uid_t uid);

// The user's login name, as a sentence names them; none when the system knows no name for it.
std::optional<std::string> user_name(uid_t uid);

// How a sentence names the user: their login name, else "uid 12345".
std::string user_phrase(uid_t uid);

}  // namespace vigil::platform
