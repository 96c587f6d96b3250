// Unpacking a package and swapping it in for the installed folder, on real folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "app/update/install.hpp"
#include "app/update/package.hpp"
#include "platform/owned_file.hpp"
#include "release_kit.hpp"
#include "support/as_another_user.hpp"
#include "support/system_accounts.hpp"

namespace vigil::app::update {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;

std::map<std::string, std::string> release_files(const std::string& version) {
  return test::with_marker(
      {{"vigil", "#!/bin/sh\necho " + version + "\n"}, {"share/notes.txt", "notes of " + version}});
}

using Found = Result<std::optional<std::string>>;
const Found kNone{std::optional<std::string>()};

// The names below `root`, relative, sorted.
std::vector<std::string> listing(const fs::path& root) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(root))
    names.push_back(fs::relative(e.path(), root).string());
  std::sort(names.begin(), names.end());
  return names;
}

// Makes `folder` unwritable for this process, whoever runs the tests: an immutable folder for
// root, a read-only one for anyone else. Undone when it ends.
class Unwritable {
 public:
  explicit Unwritable(fs::path folder) : folder_(std::move(folder)) {
    if (::geteuid() == 0) {
      immutable_ = true;
      ok_ =
          platform::run_process({.program = "/usr/bin/chattr", .args = {"+i", folder_.string()}}).succeeded();
    } else {
      fs::permissions(folder_, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                      fs::perm_options::remove);
      ok_ = true;
    }
  }
  ~Unwritable() {
    if (immutable_) {
      platform::run_process({.program = "/usr/bin/chattr", .args = {"-i", folder_.string()}});
    } else {
      fs::permissions(folder_, fs::perms::owner_write, fs::perm_options::add);
    }
  }
  bool ok() const { return ok_; }

 private:
  fs::path folder_;
  bool immutable_ = false;
  bool ok_ = false;
};

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override { lay_out("0.4.3"); }

  // The installed folder as the package of `version` left it, with a file that the next version
  // no longer has.
  void lay_out(const std::string& version) {
    fs::remove_all(installed);
    auto files = release_files(version);
    files["old-only.txt"] = "gone after the update";
    for (const auto& [rel, content] : test::with_marker(files)) test::write_file(installed / rel, content);
    fs::permissions(installed / "vigil", fs::perms::owner_exec, fs::perm_options::add);
    fs::permissions(installed, fs::perms(0755));
  }

  TempDir scratch;
  TempDir root;
  fs::path installed = root / "Harborlume Vigil";
};

TEST_F(InstallTest, SwapsTheNewFolderInWhole) {
  auto target = install_target(installed / "vigil");
  ASSERT_TRUE(target) << target.error().message;
  EXPECT_EQ(target->executable, installed / "vigil");

  const auto package = test::make_package(scratch, release_files("0.5.0"));
  auto done = install_package(*target, package);
  ASSERT_TRUE(done) << done.error().message;

  EXPECT_EQ(read_file(installed / "vigil"), "#!/bin/sh\necho 0.5.0\n");
  EXPECT_EQ(read_file(installed / "share/notes.txt"), "notes of 0.5.0");
  EXPECT_FALSE(fs::exists(installed / "old-only.txt"));
  EXPECT_EQ(::access((installed / "vigil").c_str(), X_OK), 0);
  // Nothing is left beside it: the staging folder now held the old one and is gone.
  EXPECT_EQ(listing(root.path()),
            (std::vector<std::string>{"Harborlume Vigil", "Harborlume Vigil/.vigil-install",
                                      "Harborlume Vigil/share", "Harborlume Vigil/share/notes.txt",
                                      "Harborlume Vigil/vigil"}));
  EXPECT_EQ(read_file(installed / kInstallMarker), "share/\nshare/notes.txt\nvigil\n");
}

TEST_F(InstallTest, APackageWithoutTheProgramOrAMarkerListingAllItHoldsChangesNothing) {
  auto target = install_target(installed / "vigil");
  ASSERT_TRUE(target);
  const auto before = listing(root.path());
  auto no_program = release_files("0.5.0");
  no_program.erase("vigil");
  auto no_marker = release_files("0.5.0");
  no_marker.erase(std::string(kInstallMarker));
  // Its next update would refuse the file its marker leaves out.
  auto unlisted = release_files("0.5.0");
  unlisted["share/extra.txt"] = "not in the list";
  auto bad_marker = release_files("0.5.0");
  bad_marker[std::string(kInstallMarker)] = "vigil\nshare/\nshare/notes.txt\n../outside\n";
  for (const auto& files : {no_program, no_marker, unlisted, bad_marker}) {
    auto done = install_package(*target, test::make_package(scratch, files));
    EXPECT_FALSE(done);
    if (!done) {
      EXPECT_EQ(done.error().kind, ErrorKind::invalid_input) << done.error().message;
    }
    EXPECT_EQ(listing(root.path()), before);
    EXPECT_EQ(read_file(installed / "vigil"), "#!/bin/sh\necho 0.4.3\n");
  }
  EXPECT_FALSE(install_package(*target, "not an archive"));
  EXPECT_EQ(listing(root.path()), before);
}

// Whatever the marker does not list is the user's: a folder that holds any of it is never replaced.
TEST_F(InstallTest, AFolderHoldingAnythingItsMarkerDoesNotListIsRefusedUnchanged) {
  const struct {
    const char* what;
    std::function<void()> add;
    std::string found;
  } cases[] = {
      {"a program of the user's beside vigil", [&] { test::write_file(installed / "my-other-tool", "x"); },
       "my-other-tool"},
      {"a folder of notes", [&] { test::write_file(installed / "notes/todo.txt", "buy milk"); }, "notes"},
      {"a file in the package's own folder", [&] { test::write_file(installed / "share/mine.txt", "x"); },
       "share/mine.txt"},
      {"an empty folder", [&] { fs::create_directory(installed / "empty"); }, "empty"},
      {"a link", [&] { fs::create_symlink(installed / "vigil", installed / "link"); }, "link"},
      {"a folder where the package put a file",
       [&] {
         fs::remove(installed / "old-only.txt");
         test::write_file(installed / "old-only.txt/kept", "x");
       },
       "old-only.txt"},
  };
  const auto package = test::make_package(scratch, release_files("0.5.0"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    lay_out("0.4.3");
    auto target = install_target(installed / "vigil");
    ASSERT_TRUE(target);
    EXPECT_EQ(foreign_entry(*target), kNone) << "the package's own files only";
    c.add();
    EXPECT_EQ(foreign_entry(*target), Found(c.found));
    const auto before = listing(root.path());
    auto done = install_package(*target, package);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind, ErrorKind::invalid_input);
    EXPECT_EQ(listing(root.path()), before);
    EXPECT_EQ(read_file(installed / "vigil"), "#!/bin/sh\necho 0.4.3\n");
  }
}

// What others could change, or what is not this user's, is never swapped away, even when it
// became so after the target was chosen (chown to an unused id needs root: those cases come last
// and are skipped without it).
TEST_F(InstallTest, AFolderOthersMayChangeOrThatIsPartlyAnotherUsersIsRefusedUnchanged) {
  const struct {
    const char* what;
    bool chowns;
    std::function<void()> arrange;
  } cases[] = {
      {"a folder others may write", false, [&] { fs::permissions(installed, fs::perms(0757)); }},
      {"a parent others may write, not sticky", false,
       [&] { fs::permissions(root.path(), fs::perms(0703)); }},
      {"a folder its group may write, a group that holds no one the system knows", true,
       [&] {
         ASSERT_EQ(::chown(installed.c_str(), ::geteuid(), 54321), 0);
         fs::permissions(installed, fs::perms(0775));
       }},
      {"a file of another user's", true,
       [&] { ASSERT_EQ(::chown((installed / "share/notes.txt").c_str(), 54321, 54321), 0); }},
  };
  const auto package = test::make_package(scratch, release_files("0.5.0"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    lay_out("0.4.3");
    fs::permissions(root.path(), fs::perms(0700));
    auto target = install_target(installed / "vigil");
    ASSERT_TRUE(target);
    if (c.chowns && ::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    c.arrange();
    const auto before = test::owned_listing(root.path());
    auto done = install_package(*target, package);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind, ErrorKind::invalid_input);
    EXPECT_EQ(test::owned_listing(root.path()), before);
  }
}

// Whose parent folder may hold the installed one, seen by a user who is not root: their own, or
// root's (as /tmp with its sticky bit), but no other user's, sticky or not. Root's, closed to
// others (as /opt), no one can swap, but this user cannot put the new version in it either. A
// group's write bit on the parent or the folder is no reason to refuse when the group holds the
// user alone (the group of their own that Debian gives every user), and one when it holds another
// user too: who may change them is judged as read_owned_file judges the folders of a status-line
// hook file, so the two agree on every row. The user and the groups are real ones, made with the
// system's tools (the rule asks the system's databases); that and becoming the user need root, so
// the test is skipped without it.
TEST(RefusalOfAnotherUser, AParentOfTheirsOrRootsThatTheyMayWriteIsNoReasonToRefuseOneOfAThirdUsersIs) {
  if (::geteuid() != 0) GTEST_SKIP() << "making and becoming another user needs root";
  test::SystemAccounts accounts;
  const auto groups = accounts.add_shared_groups();
  ASSERT_TRUE(groups);
  const auto user = std::optional(groups->user);
  const auto own = std::optional(groups->own);
  const auto pair = std::optional(groups->pair);
  const auto theirs = std::optional(groups->theirs);
  constexpr uid_t kThird = 54321;
  enum class Owner { user, root, third };
  const auto uid_of = [&](Owner o) { return o == Owner::user ? *user : o == Owner::root ? 0 : kThird; };
  const auto gid_of = [&](Owner o) { return o == Owner::user ? *own : o == Owner::root ? 0 : kThird; };
  // The install check's answer, and whether read_owned_file's rule finds another user's hand in
  // the folder or any folder above it.
  const auto told = [](std::optional<Refusal::Why> why, bool others_hand) {
    return (why ? "refused (" + std::to_string(static_cast<int>(*why)) + ")" : std::string("replaceable")) +
           (others_hand ? ", another user's hand in it" : "");
  };
  using Why = Refusal::Why;
  const struct {
    const char* what;
    Owner parent_owner;
    fs::perms parent_mode;
    std::optional<gid_t> parent_group;  // none: the owner's own
    fs::perms folder_mode;
    std::optional<gid_t> folder_group;  // none: the user's own
    std::optional<Why> refused;
    bool others_hand;
  } cases[] = {
      {"a parent of the user's", Owner::user, fs::perms(0755), {}, fs::perms(0755), {}, {}, false},
      {"a parent of root's",
       Owner::root,
       fs::perms(0755),
       {},
       fs::perms(0755),
       {},
       Why::unwritable_parent,
       false},
      {"a sticky parent of root's that anyone may write",
       Owner::root,
       fs::perms(01777),
       {},
       fs::perms(0755),
       {},
       {},
       false},
      {"a parent of root's that anyone may write",
       Owner::root,
       fs::perms(0777),
       {},
       fs::perms(0755),
       {},
       Why::open_root_parent,
       true},
      {"a parent of the user's that anyone may write",
       Owner::user,
       fs::perms(0777),
       {},
       fs::perms(0755),
       {},
       Why::shared_parent,
       true},
      {"a parent of a third user's",
       Owner::third,
       fs::perms(0755),
       {},
       fs::perms(0755),
       {},
       Why::not_owned_parent,
       true},
      {"a sticky parent of a third user's that anyone may write",
       Owner::third,
       fs::perms(01777),
       {},
       fs::perms(0755),
       {},
       Why::not_owned_parent,
       true},
      {"a parent of the user's that their own group may write",
       Owner::user,
       fs::perms(0775),
       {},
       fs::perms(0755),
       {},
       {},
       false},
      {"a parent of the user's that a group with another user may write",
       Owner::user,
       fs::perms(0775),
       *pair,
       fs::perms(0755),
       {},
       Why::shared_parent,
       true},
      {"a parent of the user's that another user's own group may write",
       Owner::user,
       fs::perms(0775),
       *theirs,
       fs::perms(0755),
       {},
       Why::shared_parent,
       true},
      {"the folder, which the user's own group may write",
       Owner::user,
       fs::perms(0755),
       {},
       fs::perms(0775),
       {},
       {},
       false},
      {"the folder, which a group with another user may write",
       Owner::user,
       fs::perms(0755),
       {},
       fs::perms(0775),
       *pair,
       Why::shared_folder,
       true},
  };
  TempDir top;
  fs::permissions(top.path(), fs::perms(0755));
  const fs::path parent = top / "parent";
  const fs::path installed = parent / "vigil-app";
  for (const auto& [rel, content] : release_files("0.4.3")) test::write_file(installed / rel, content);
  for (const auto& e : fs::recursive_directory_iterator(installed)) {
    ASSERT_EQ(::lchown(e.path().c_str(), *user, *own), 0);
  }
  const InstallTarget target{installed, installed / "vigil"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(
        ::chown(parent.c_str(), uid_of(c.parent_owner), c.parent_group.value_or(gid_of(c.parent_owner))), 0);
    fs::permissions(parent, c.parent_mode);
    ASSERT_EQ(::chown(installed.c_str(), *user, c.folder_group.value_or(*own)), 0);
    fs::permissions(installed, c.folder_mode);
    const std::string answer = test::answer_as_user(*user, [&] {
      const auto refused = refusal(target);
      return told(refused ? std::optional(refused->why) : std::nullopt,
                  platform::others_hand_in(installed).has_value());
    });
    EXPECT_EQ(answer, told(c.refused, c.others_hand));
  }
}

// The first packages' marker was empty: it stands for the program and its desktop library.
TEST_F(InstallTest, AnEmptyMarkerListsTheProgramAndItsLibraryAndAnUnreadableOneNothing) {
  fs::remove_all(installed);
  test::write_file(installed / "vigil", "#!/bin/sh\necho 0.4.3\n");
  test::write_file(installed / "libvigil_desktop.so", "library");
  test::write_file(installed / kInstallMarker, "");
  auto target = install_target(installed / "vigil");
  ASSERT_TRUE(target);
  EXPECT_EQ(foreign_entry(*target), kNone);
  test::write_file(installed / "my-other-tool", "x");
  EXPECT_EQ(foreign_entry(*target), Found("my-other-tool"));
  fs::remove(installed / "my-other-tool");
  auto done = install_package(*target, test::make_package(scratch, release_files("0.5.0")));
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(read_file(installed / "vigil"), "#!/bin/sh\necho 0.5.0\n");
  EXPECT_FALSE(fs::exists(installed / "libvigil_desktop.so"));

  for (const char* marker :
       {"vigil\n/etc/passwd\n", "vigil\n../vigil\n", "vigil\nshare//notes.txt\n", "vigil\n./share/\n"}) {
    test::write_file(installed / kInstallMarker, marker);
    auto foreign = foreign_entry(*target);
    EXPECT_FALSE(foreign) << marker;
    if (!foreign) {
      EXPECT_EQ(foreign.error().kind, ErrorKind::io) << marker;
    }
  }
}

// A kill cut short an earlier install, while unpacking or after the swap: what it left beside the
// folder goes at the next install, and only that.
TEST_F(InstallTest, StagingFoldersAKilledInstallLeftAreRemovedByTheNext) {
  test::write_file(root / ".Harborlume Vigil.update-a1B2c3/vigil", "#!/bin/sh\necho 0.5");
  for (const auto& [rel, content] : release_files("0.4.2")) {
    test::write_file(root / ".Harborlume Vigil.update-ZZZZZZ" / rel, content);
  }
  // Not of this program's naming, or not a folder of its own.
  test::write_file(root / ".other.update-abc123/kept", "x");
  test::write_file(root / ".Harborlume Vigil.update-notes12/kept", "x");
  test::write_file(root / ".Harborlume Vigil.update-abc123", "a file");
  test::write_file(scratch / "elsewhere/kept", "x");
  fs::create_directory_symlink(scratch / "elsewhere", root / ".Harborlume Vigil.update-link00");

  auto target = install_target(installed / "vigil");
  ASSERT_TRUE(target);
  auto done = install_package(*target, test::make_package(scratch, release_files("0.5.0")));
  ASSERT_TRUE(done) << done.error().message;

  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(root.path())) beside.push_back(e.path().filename().string());
  std::sort(beside.begin(), beside.end());
  EXPECT_EQ(beside, (std::vector<std::string>{
                        ".Harborlume Vigil.update-abc123", ".Harborlume Vigil.update-link00",
                        ".Harborlume Vigil.update-notes12", ".other.update-abc123", "Harborlume Vigil"}));
  EXPECT_EQ(read_file(scratch / "elsewhere/kept"), "x");
  EXPECT_EQ(read_file(installed / "vigil"), "#!/bin/sh\necho 0.5.0\n");
}

// Only a folder that came from a package is a target, and it is replaced only while this user may
// write both it and the folder that holds it.
TEST_F(InstallTest, OnlyAWritableFolderThatCameFromAPackageIsATarget) {
  // A folder without the marker: a package manager's, or a build tree.
  TempDir other;
  test::write_file(other / "vigil", "x");
  auto unmarked = install_target(other / "vigil");
  ASSERT_FALSE(unmarked);
  EXPECT_EQ(unmarked.error().kind, ErrorKind::not_found);
  EXPECT_FALSE(install_target("/vigil"));

  auto target = install_target(installed / "vigil");
  ASSERT_TRUE(target);
  const std::pair<fs::path, Refusal::Why> locks[] = {{root.path(), Refusal::Why::unwritable_parent},
                                                     {installed, Refusal::Why::unwritable_folder}};
  const auto before = test::owned_listing(root.path());
  for (const auto& [locked, why] : locks) {
    Unwritable lock(locked);
    if (!lock.ok()) GTEST_SKIP() << "this file system cannot make a folder immutable";
    EXPECT_EQ(refusal(*target), (Refusal{why, locked, {}})) << locked;
    EXPECT_FALSE(install_package(*target, test::make_package(scratch, release_files("0.5.0")))) << locked;
  }
  EXPECT_EQ(test::owned_listing(root.path()), before);
  EXPECT_EQ(refusal(*target), std::nullopt);
}

// Archives made by hand with tar's own options, for entries a release never holds.
class UnpackTest : public ::testing::Test {
 protected:
  std::string pack(const std::vector<std::string>& args) {
    const auto out = scratch / "odd.tar.zst";
    std::vector<std::string> all{"--zstd", "-cf", out.string()};
    all.insert(all.end(), args.begin(), args.end());
    test::run_tool("/usr/bin/tar", all);
    return read_file(out);
  }

  TempDir scratch;
  TempDir into;
};

TEST_F(UnpackTest, RefusesLinksAndNamesOutsideTheFolder) {
  test::write_file(scratch / "src/file", "data");
  fs::create_symlink("/etc/passwd", scratch / "src/link");
  fs::create_hard_link(scratch / "src/file", scratch / "src/hard");
  const struct {
    const char* what;
    std::vector<std::string> args;
  } cases[] = {
      {"a symbolic link", {"-C", (scratch / "src").string(), "file", "link"}},
      {"a hard link", {"-C", (scratch / "src").string(), "file", "hard"}},
      {"a name with ..", {"-P", "-C", (scratch / "src").string(), "../src/file"}},
      {"an absolute name", {"-P", (scratch / "src/file").string()}},
  };
  int n = 0;
  for (const auto& c : cases) {
    const auto folder = into / std::to_string(n++);
    fs::create_directories(folder);
    auto unpacked = unpack_package(pack(c.args), folder);
    EXPECT_FALSE(unpacked) << c.what;
    if (!unpacked) {
      EXPECT_EQ(unpacked.error().kind, ErrorKind::invalid_input) << c.what;
    }
    EXPECT_FALSE(fs::exists(into / "src")) << c.what;
  }
}

TEST_F(UnpackTest, KeepsPermissionsWithoutSpecialOrSharedWriteBits) {
  test::write_file(scratch / "src/tool", "x");
  ::chmod((scratch / "src/tool").c_str(), 06777);
  auto unpacked = unpack_package(pack({"-C", (scratch / "src").string(), "."}), into.path());
  ASSERT_TRUE(unpacked) << unpacked.error().message;
  struct stat st {};
  ASSERT_EQ(::stat((into / "tool").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

}  // namespace
}  // namespace vigil::app::update
