#include "platform/others_hand.hpp"

#include <grp.h>
#include <pwd.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "platform/users.hpp"

namespace vigil::platform {
namespace {

constexpr const char* kAccessAcl = "system.posix_acl_access";

std::size_t buffer_hint(int name) {
  const long hint = ::sysconf(name);
  return hint > 0 ? static_cast<std::size_t>(hint) : 16384;
}

// The users whose primary group is `gid`, each answered to `visit` until it answers false; false
// when the database could not be read through. The database has no index by group.
bool each_primary_member(gid_t gid, const std::function<bool(uid_t)>& visit) {
  // setpwent, getpwent_r and endpwent share one position in the whole process.
  static std::mutex enumeration;
  const std::lock_guard lock(enumeration);
  ::setpwent();
  std::vector<char> buffer(buffer_hint(_SC_GETPW_R_SIZE_MAX));
  bool read_through = true;
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int rc = ::getpwent_r(&entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE) {
      buffer.resize(buffer.size() * 2);  // the same entry again, with room for it
      continue;
    }
    if (rc != 0 || found == nullptr) {
      read_through = rc == ENOENT || rc == 0;
      break;
    }
    if (entry.pw_gid == gid && !visit(entry.pw_uid)) break;
  }
  ::endpwent();
  return read_through;
}

// Whether the group `gid` holds no one but `user` and root, and someone: as a member by name, or as
// a user whose primary group it is. Root may change anything whatever the group, so a group of its
// own (root's, that holds root alone) lets no one else in, as a user-private group doesn't. A group
// that holds no one (as a set-gid program's) or that the system does not know holds no one the
// check could vouch for.
bool group_of_user_alone(gid_t gid, uid_t user) {
  std::vector<char> buffer(buffer_hint(_SC_GETGR_R_SIZE_MAX));
  group entry{};
  group* found = nullptr;
  int rc = 0;
  while ((rc = ::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE)
    buffer.resize(buffer.size() * 2);
  if (rc != 0 || found == nullptr) return false;
  const auto name = user_name(user);
  const auto root = user_name(0);
  const auto one_of_them = [&](const char* member) {
    return (name && *name == member) || (root && *root == member);
  };
  int members = 0;
  for (char** member = entry.gr_mem; member != nullptr && *member != nullptr; ++member) {
    if (!one_of_them(*member)) return false;
    ++members;
  }
  bool alone = true;
  const bool read_through = each_primary_member(gid, [&](uid_t uid) {
    alone = uid == user || uid == 0;
    ++members;
    return alone;
  });
  return read_through && alone && members > 0;
}

// others_hand, with the group's answer asked of `alone` only when it decides.
OthersHand judged_hand(const struct stat& st, uid_t user, const std::function<bool()>& acl_set,
                       const std::function<bool(gid_t)>& alone) {
  if (st.st_uid != user && st.st_uid != 0) return OthersHand::owner;
  // Writers to a sticky folder may add names to it but not replace the user's or root's.
  if (S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0) return OthersHand::none;
  if ((st.st_mode & S_IWOTH) != 0) return OthersHand::writer;
  if ((st.st_mode & S_IWGRP) != 0 && (acl_set() || !alone(st.st_gid))) return OthersHand::writer;
  return OthersHand::none;
}

}  // namespace

OthersHand others_hand(const struct stat& st, uid_t user, const std::function<bool()>& acl_set) {
  return judged_hand(st, user, acl_set, [user](gid_t gid) { return group_of_user_alone(gid, user); });
}

OthersHand HandJudge::operator()(const struct stat& st, const std::function<bool()>& acl_set) {
  const Seen key{st.st_dev,  st.st_ino,         st.st_uid,         st.st_gid,
                 st.st_mode, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
  if (const auto it = seen_.find(key); it != seen_.end()) return it->second;
  const OthersHand hand = judged_hand(st, user_, acl_set, [this](gid_t gid) {
    const auto [it, fresh] = groups_.try_emplace(gid, false);
    if (fresh) it->second = group_of_user_alone(gid, user_);
    return it->second;
  });
  seen_.emplace(key, hand);
  return hand;
}

bool access_acl_set(const std::filesystem::path& path) {
  return ::lgetxattr(path.c_str(), kAccessAcl, nullptr, 0) >= 0;
}

bool access_acl_set(int fd) {
  return ::fgetxattr(fd, kAccessAcl, nullptr, 0) >= 0;
}

}  // namespace vigil::platform
