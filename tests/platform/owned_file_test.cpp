// The reader of files whose content decides what Vigil runs, on real folders of real owners: what
// another user could have written or put in the way is not read, and says where; the user's own
// files, through their own links and folders in a shared sticky folder, and root's, are. Files and
// folders of other users need root to make, so these tests are skipped without it.
#include "platform/owned_file.hpp"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/access_acl.hpp"
#include "support/as_another_user.hpp"
#include "support/system_accounts.hpp"
#include "support/temp_dir.hpp"

namespace vigil::platform {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kUser = 12345;   // the reader; in no group the system knows
constexpr uid_t kOther = 23456;  // another user, who may write to the shared folder
constexpr std::uintmax_t kBound = 1024;

// One line per answer, paths relative to `root`, so that a table row says what the reader told.
std::string told(const std::expected<std::string, OwnedFileFault>& read, const fs::path& root) {
  if (read) return "read " + *read;
  const OwnedFileFault& f = read.error();
  const std::string where = " " + f.path.lexically_relative(root).string();
  switch (f.kind) {
    case OwnedFileFault::Kind::unresolved:
      return "unresolved" + where +
             (f.refused ? " refusing " + f.refused->link.lexically_relative(root).string() : "");
    case OwnedFileFault::Kind::unreadable:
      return "unreadable" + where + " " + std::strerror(f.file.error);
    case OwnedFileFault::Kind::others:
      return "others'" + where + " uid " + std::to_string(f.owner);
    case OwnedFileFault::Kind::open_to_others:
      return "open to others" + where;
    case OwnedFileFault::Kind::changed:
      return "changed" + where;
  }
  return "?";
}

// Without a `group`, the file's group is the number of its owner (a user-private group, as root's
// is root's); with one, that group, root's included.
void make(const fs::path& path, uid_t owner, mode_t mode, const char* text = nullptr,
          std::optional<gid_t> group = std::nullopt) {
  if (text != nullptr) {
    test::write_file(path, text);
  } else {
    fs::create_directories(path);
  }
  ASSERT_EQ(::chown(path.c_str(), owner, group.value_or(owner)), 0) << path;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

void link(const fs::path& target, const fs::path& at, uid_t owner) {
  fs::create_symlink(target, at);
  ASSERT_EQ(::lchown(at.c_str(), owner, owner), 0) << at;
}

// The files and folders of the user, of another user and of root side by side under `root`, with
// a sticky folder anyone may write to, as /tmp.
void make_layout(const fs::path& root) {
  ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
  make(root / "tmp", 0, 01777);
  make(root / "home", kUser, 0700);
  make(root / "home/hook.json", kUser, 0600, "the user's");
  make(root / "home/others.json", kOther, 0644, "the other's");
  make(root / "home/group-writable.json", kUser, 0620, "the user's", kOther);
  make(root / "home/world-writable.json", kUser, 0602, "the user's");
  make(root / "home/open", kUser, 0777);
  make(root / "home/open/hook.json", kUser, 0600, "the user's");
  make(root / "tmp/users-folder", kUser, 0700);
  make(root / "tmp/users-folder/hook.json", kUser, 0600, "the user's, in /tmp");
  link("../home/hook.json", root / "tmp/users-link.json", kUser);
  make(root / "tmp/others-folder", kOther, 0755);
  make(root / "tmp/others-folder/hook.json", kOther, 0644, "the other's");
  make(root / "tmp/others-folder/users.json", kUser, 0600, "the user's");
  make(root / "others/hook.json", kOther, 0644, "the other's");
  make(root / "others", kOther, 0755);
  link("../others/hook.json", root / "tmp/planted.json", kOther);
  link("../home/hook.json", root / "tmp/planted-to-users.json", kOther);
  make(root / "others-sticky", kOther, 01777);
  make(root / "others-sticky/users-folder", kUser, 0700);
  make(root / "others-sticky/users-folder/hook.json", kUser, 0600, "the user's");
  make(root / "roots/hook.json", 0, 0644, "root's");
  make(root / "roots", 0, 0755);
  link("loop.json", root / "home/loop.json", kUser);
}

TEST(OwnedFile, OnlyWhatNoOtherUserCouldHaveWrittenOrPutInTheWayIsRead) {
  if (::geteuid() != 0) GTEST_SKIP() << "files and folders of other users need root to make";
  struct Case {
    const char* what;
    uid_t reader;
    const char* path;  // below the layout's root
    std::string told;
  };
  const Case cases[] = {
      {"the user's file in their own folder", kUser, "home/hook.json", "read the user's"},
      {"the user's folder in a sticky folder of root's, as /tmp", kUser, "tmp/users-folder/hook.json",
       "read the user's, in /tmp"},
      {"the user's own link there", kUser, "tmp/users-link.json", "read the user's"},
      {"root's file", kUser, "roots/hook.json", "read root's"},
      {"another user's link there, to their file", kUser, "tmp/planted.json",
       "unresolved tmp/planted.json refusing tmp/planted.json"},
      {"another user's link there, to the user's file", kUser, "tmp/planted-to-users.json",
       "unresolved tmp/planted-to-users.json refusing tmp/planted-to-users.json"},
      {"another user's folder there, at a name the path names", kUser, "tmp/others-folder/hook.json",
       "others' tmp/others-folder/hook.json uid 23456"},
      {"a file of the user's in it", kUser, "tmp/others-folder/users.json",
       "others' tmp/others-folder uid 23456"},
      {"another user's file in the user's folder", kUser, "home/others.json",
       "others' home/others.json uid 23456"},
      {"a file its group may write", kUser, "home/group-writable.json",
       "open to others home/group-writable.json"},
      {"a file anyone may write", kUser, "home/world-writable.json",
       "open to others home/world-writable.json"},
      {"a folder anyone may write, not sticky", kUser, "home/open/hook.json", "open to others home/open"},
      {"the user's folder in a sticky folder of another user's", kUser,
       "others-sticky/users-folder/hook.json", "others' others-sticky uid 23456"},
      {"a loop of links", kUser, "home/loop.json", "unresolved home/loop.json"},
      {"nothing there", kUser, "home/missing.json", "unreadable home/missing.json No such file or directory"},
      {"root's own file", 0, "roots/hook.json", "read root's"},
      {"the user's file, read by root", 0, "home/hook.json", "others' home/hook.json uid 12345"},
  };
  test::TempDir dir;
  make_layout(dir.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto read = [&] { return told(read_owned_file(dir / c.path, kBound), dir.path()); };
    EXPECT_EQ(c.reader == 0 ? read() : test::answer_as_user(c.reader, read), c.told);
  }
  // A bare name lies in the working folder, which is judged as any other.
  const auto cwd = fs::current_path();
  fs::current_path(dir / "home");
  const std::string bare =
      test::answer_as_user(kUser, [&] { return told(read_owned_file("hook.json", kBound), dir.path()); });
  fs::current_path(dir / "home/open");
  const std::string bare_open =
      test::answer_as_user(kUser, [&] { return told(read_owned_file("hook.json", kBound), dir.path()); });
  fs::current_path(cwd);
  EXPECT_EQ(bare, "read the user's");
  EXPECT_EQ(bare_open, "open to others home/open");
}

// The group's write bit: no way in for another user when the group holds the user alone (a
// user-private group, as Debian gives every user), and a way in otherwise, or when an access
// control list names another user, which the group bits then stand for.
TEST(OwnedFile, TheGroupsWriteBitPassesOnlyForAGroupOfTheUserAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "files of other groups need root to make";
  // root reads, so its own group is the user-private one: root's primary group, holding no one else.
  const group* roots = ::getgrgid(0);
  if (roots == nullptr || roots->gr_mem[0] != nullptr) GTEST_SKIP() << "the root group has members here";
  bool root_alone = true;
  std::optional<gid_t> shared;  // the primary group of another user
  ::setpwent();
  for (const passwd* pw = ::getpwent(); pw != nullptr; pw = ::getpwent()) {
    if (pw->pw_gid == 0 && pw->pw_uid != 0) root_alone = false;
    if (pw->pw_uid != 0 && pw->pw_gid != 0 && !shared) shared = pw->pw_gid;
  }
  ::endpwent();
  if (!root_alone || !shared) GTEST_SKIP() << "no user-private root group, or no other user, here";

  test::TempDir dir;
  make(dir / "private", 0, 0770);
  make(dir / "private/hook.json", 0, 0660, "root's");
  make(dir / "shared", 0, 0770, nullptr, *shared);
  make(dir / "shared/hook.json", 0, 0600, "root's");
  make(dir / "unknown/hook.json", 0, 0600, "root's");
  make(dir / "unknown", 0, 0770, nullptr, 45678);
  make(dir / "acl/hook.json", 0, 0600, "root's");
  make(dir / "acl", 0, 0770);
  const std::string acl = test::acl_granting(kOther);
  ASSERT_EQ(::setxattr((dir / "acl").c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0)
      << std::strerror(errno);
  const struct {
    const char* what;
    const char* path;
    std::string told;
  } cases[] = {
      {"a group of root alone, on the file and its folder", "private/hook.json", "read root's"},
      {"another user's primary group", "shared/hook.json", "open to others shared"},
      {"a group the system does not know", "unknown/hook.json", "open to others unknown"},
      {"root's group with a list that lets another user write", "acl/hook.json", "open to others acl"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(told(read_owned_file(dir / c.path, kBound), dir.path()), c.told);
  }
}

// The group's write bit of a group that holds another user as well as the reader, on the path of a
// file the reader owns: listed by name beside the reader in the group database, or the other
// user's primary group. Real users and groups, made with the system's tools: the check asks the
// system's databases. The reader's own group, one that lists the reader alone, and root's (which
// holds root alone, as Debian makes it), pass.
TEST(OwnedFile, AGroupWithAnotherMemberMayNotWrite) {
  if (::geteuid() != 0) GTEST_SKIP() << "users and groups need root to make";
  test::SystemAccounts accounts;
  const auto groups = accounts.add_shared_groups();
  const auto listed = accounts.add_group("listed");
  ASSERT_TRUE(groups && listed);
  ASSERT_TRUE(accounts.set_members("listed", {"user"}));
  const auto reader = std::optional(groups->user);
  const auto own = std::optional(groups->own);
  const auto pair = std::optional(groups->pair);
  const auto theirs = std::optional(groups->theirs);

  test::TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const struct {
    const char* what;
    const char* folder;  // the folder of the file, of the group's write bit
    gid_t group;
    std::string told;
  } cases[] = {
      {"the reader's own group, which holds them alone", "own", *own, "read the reader's"},
      {"a group that lists the reader alone by name", "listed", *listed, "read the reader's"},
      {"a group that lists another user by name too", "pair", *pair, "open to others pair"},
      {"another user's primary group, which lists the reader", "theirs", *theirs, "open to others theirs"},
      // Root may change anything anyway: its own group lets no one else in (a root:root folder of
      // mode 0775 above a home).
      {"root's group, which holds root alone", "root", 0, "read the reader's"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    make(dir / c.folder / "hook.json", *reader, 0600, "the reader's", *own);
    make(dir / c.folder, *reader, 0770, nullptr, c.group);
    const std::string answer = test::answer_as_user(
        *reader, [&] { return told(read_owned_file(dir / c.folder / "hook.json", kBound), dir.path()); });
    EXPECT_EQ(answer, c.told);
  }
}

// One judge for a run that judges several paths answers a file or folder met again as it did, without
// asking again whether an access control list is set; one that changed since (its mode, or its list,
// which moves its change time on) is judged afresh.
TEST(HandJudge, AFolderMetAgainIsJudgedOnceUntilItChanges) {
  if (::geteuid() != 0) GTEST_SKIP() << "a folder of root's group needs root to make";
  test::TempDir dir;
  make(dir / "shared", ::geteuid(), 0770, nullptr, 0);
  HandJudge judge(::geteuid());
  int asked = 0;
  const auto acl = [&] {
    ++asked;
    return access_acl_set(dir / "shared");
  };
  const auto seen = [&] {
    struct stat st {};
    EXPECT_EQ(::lstat((dir / "shared").c_str(), &st), 0);
    return judge(st, acl);
  };
  const OthersHand first = seen();
  EXPECT_EQ(seen(), first);
  EXPECT_EQ(asked, 1) << "met again, judged once";

  fs::permissions(dir / "shared", fs::perms(0777));
  EXPECT_EQ(seen(), OthersHand::writer) << "changed, judged afresh";
  fs::permissions(dir / "shared", fs::perms(0700));
  EXPECT_EQ(seen(), OthersHand::none);
}

}  // namespace
}  // namespace vigil::platform
