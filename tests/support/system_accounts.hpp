#pragma once
// Users and groups that a test makes in the system's own databases with the system's own tools
// (groupadd, useradd, gpasswd), under names that no other test process uses, and that are removed
// again when the test ends. Making them needs root; callers skip without it.
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace vigil::test {

class SystemAccounts {
 public:
  SystemAccounts() {
    static int made = 0;
    prefix_ = "vigil-t" + std::to_string(::getpid()) + "-" + std::to_string(made++) + "-";
  }
  SystemAccounts(const SystemAccounts&) = delete;
  SystemAccounts& operator=(const SystemAccounts&) = delete;
  // Users first: a group that is a user's primary group can't go before that user.
  ~SystemAccounts() {
    for (const auto& name : users_) run("/usr/sbin/userdel", {name});
    for (const auto& name : groups_) run("/usr/sbin/groupdel", {name});
  }

  // The system's name for the user or group this test calls `tag`.
  std::string name(const std::string& tag) const { return prefix_ + tag; }

  // A new group that holds no one yet; none when it could not be made.
  std::optional<gid_t> add_group(const std::string& tag) {
    if (!run("/usr/sbin/groupadd", {name(tag)})) return std::nullopt;
    groups_.push_back(name(tag));
    const group* made = ::getgrnam(name(tag).c_str());
    return made != nullptr ? std::optional(made->gr_gid) : std::nullopt;
  }

  // A new user, without a home folder or a login, whose primary group is the group `primary_tag`.
  std::optional<uid_t> add_user(const std::string& tag, const std::string& primary_tag) {
    if (!run("/usr/sbin/useradd", {"--no-create-home", "--no-user-group", "--gid", name(primary_tag),
                                   "--home-dir", "/nonexistent", "--shell", "/usr/sbin/nologin", name(tag)}))
      return std::nullopt;
    users_.push_back(name(tag));
    const passwd* made = ::getpwnam(name(tag).c_str());
    return made != nullptr ? std::optional(made->pw_uid) : std::nullopt;
  }

  // Lists the users `member_tags` by name as the members of the group `group_tag`, as /etc/group does.
  bool set_members(const std::string& group_tag, const std::vector<std::string>& member_tags) {
    std::string names;
    for (const auto& tag : member_tags) names += (names.empty() ? "" : ",") + name(tag);
    return run("/usr/bin/gpasswd", {"--members", names, name(group_tag)});
  }

  // What a test of a group's write bit needs: a user whose primary group ("own") holds them alone;
  // another user whose primary group ("theirs") lists the first by name too, so it holds both; and
  // a group ("pair") that lists both by name. None when any of them could not be made.
  struct SharedGroups {
    gid_t own = 0;
    gid_t theirs = 0;
    gid_t pair = 0;
    uid_t user = 0;
    uid_t other = 0;
  };
  std::optional<SharedGroups> add_shared_groups() {
    const auto own = add_group("own");
    const auto theirs = add_group("theirs");
    const auto pair = add_group("pair");
    if (!own || !theirs || !pair) return std::nullopt;
    const auto user = add_user("user", "own");
    const auto other = add_user("other", "theirs");
    if (!user || !other || !set_members("pair", {"user", "other"}) || !set_members("theirs", {"user"}))
      return std::nullopt;
    return SharedGroups{*own, *theirs, *pair, *user, *other};
  }

 private:
  // The tools wait for the databases' lock, which other tests may hold for a moment.
  static bool run(const std::string& tool, std::vector<std::string> args) {
    return platform::run_process(
               {.program = tool, .args = std::move(args), .timeout = std::chrono::seconds(60)})
        .succeeded();
  }

  std::string prefix_;
  std::vector<std::string> users_;
  std::vector<std::string> groups_;
};

}  // namespace vigil::test
