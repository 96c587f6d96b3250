/*
 * Looks a user up in the system's user database by uid; the name and the phrase are both read from
 * that one lookup's entry.
 */
#include "platform/users.hpp"

#include <pwd.h>
#include <unistd.h>

#include <utility>
#include <vector>

namespace vigil::platform {

std::optional<UserEntry> user_entry(uid_t uid) {
  const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 where the system sets no bound, so the buffer then takes 16384 bytes.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  // A failed lookup and a uid with no entry both answer none.
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) return std::nullopt;
  UserEntry entry;
  if (found->pw_name != nullptr) entry.name = found->pw_name;
  if (found->pw_dir != nullptr) entry.home = found->pw_dir;
  return entry;
}

std::optional<std::string> user_name(uid_t uid) {
  auto entry = user_entry(uid);
  if (!entry || entry->name.empty()) return std::nullopt;
  return std::move(entry->name);
}

std::string user_phrase(uid_t uid) {
  return user_name(uid).value_or("uid " + std::to_string(uid));
}

}  // namespace vigil::platform
