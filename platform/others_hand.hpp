#pragma once
// Whether a user other than this one may change a file or folder: the one rule that
// read_owned_file (platform/owned_file.hpp) holds a file and every folder above it to, and that the
// self-update holds the folder it replaces, and the folder that holds it, to.
//
// - It must belong to the user or to root: its owner may change its mode, and so who may write.
// - No other user may write to it: neither the others' write bit nor the group's may be set. Two
//   things are no way in for another user, and pass:
//   - A sticky folder (as /tmp): anyone may add names to it, but only a name's owner or the
//     folder's (here the user or root) may rename or remove one; what a name there leads to is for
//     the caller to judge in its turn.
//   - The group's write bit, when the group holds the user alone (a user-private group, which
//     Debian gives every user and umask 002 opens to writes), or root alone, or the two of them: no
//     member of it but them, and no one else whose primary group it is (root may change anything
//     anyway, so root's own group, as on a root:root folder of mode 0775, lets no one else in).
//     Unless an access control list is set on it, whose named entries the group bits no longer show.
#include <sys/stat.h>
#include <sys/types.h>

#include <compare>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>

namespace vigil::platform {

enum class OthersHand {
  none,    // only `user` and root may change it
  owner,   // it belongs to a user who is neither `user` nor root
  writer,  // other users may write to it (its mode says which way)
};

// The file or folder found as `st` (from lstat or fstat), judged for `user`. `acl_set` is asked,
// only when the group's write bit decides, whether an access control list is set on that same
// file or folder.
OthersHand others_hand(const struct stat& st, uid_t user, const std::function<bool()>& acl_set);

// others_hand for one user, over a short run that judges many paths (one status-line call, one
// judgement of the start's places, one scan): a file or folder met again in the same state (the same
// inode, owner, group, mode and change time, which an ACL's change moves on) is answered as it was,
// and a group's members are looked up once. A folder above many places, and the whole user database
// that a group's write bit has read, are so looked at once. Not for a run that lasts: the group
// database may change. Not thread-safe: one run, one thread.
class HandJudge {
 public:
  explicit HandJudge(uid_t user) : user_(user) {}
  uid_t user() const { return user_; }
  OthersHand operator()(const struct stat& st, const std::function<bool()>& acl_set);

 private:
  struct Seen {
    dev_t dev;
    ino_t ino;
    uid_t uid;
    gid_t gid;
    mode_t mode;
    std::int64_t ctime_s;
    long ctime_ns;
    friend auto operator<=>(const Seen&, const Seen&) = default;
  };
  uid_t user_;
  std::map<Seen, OthersHand> seen_;
  std::map<gid_t, bool> groups_;  // whether each group holds no one but the user and root
};

// Whether an access control list is set on the file or folder at `path` (a link there is not
// followed), or on the one open as `fd`.
bool access_acl_set(const std::filesystem::path& path);
bool access_acl_set(int fd);

}  // namespace vigil::platform
