// Unpacking a package and swapping it in for the installed folder, on real folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "app/update/install.hpp"
#include "app/update/package.hpp"
#include "release_kit.hpp"

namespace vigil::app::update {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;

std::map<std::string, std::string> release_files(const std::string& version) {
  return {{"vigil", "#!/bin/sh\necho " + version + "\n"},
          {std::string(kInstallMarker), ""},
          {"share/notes.txt", "notes of " + version}};
}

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
  void SetUp() override {
    for (const auto& [rel, content] : release_files("0.4.3")) test::write_file(installed / rel, content);
    test::write_file(installed / "old-only.txt", "gone after the update");
    fs::permissions(installed / "vigil", fs::perms::owner_exec, fs::perm_options::add);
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
}

TEST_F(InstallTest, APackageWithoutTheProgramOrMarkerChangesNothing) {
  auto target = install_target(installed / "vigil");
  ASSERT_TRUE(target);
  const auto before = listing(root.path());
  auto no_program = release_files("0.5.0");
  no_program.erase("vigil");
  auto no_marker = release_files("0.5.0");
  no_marker.erase(std::string(kInstallMarker));
  for (const auto& files : {no_program, no_marker}) {
    EXPECT_FALSE(install_package(*target, test::make_package(scratch, files)));
    EXPECT_EQ(listing(root.path()), before);
    EXPECT_EQ(read_file(installed / "vigil"), "#!/bin/sh\necho 0.4.3\n");
  }
  EXPECT_FALSE(install_package(*target, "not an archive"));
  EXPECT_EQ(listing(root.path()), before);
}

TEST_F(InstallTest, OnlyAWritableFolderThatCameFromAPackageIsATarget) {
  // A folder without the marker: a package manager's, or a build tree.
  TempDir other;
  test::write_file(other / "vigil", "x");
  auto unmarked = install_target(other / "vigil");
  ASSERT_FALSE(unmarked);
  EXPECT_EQ(unmarked.error().kind, ErrorKind::io);
  EXPECT_FALSE(install_target("/vigil"));

  for (const fs::path& locked : {root.path(), installed}) {
    Unwritable lock(locked);
    if (!lock.ok()) GTEST_SKIP() << "this file system cannot make a folder immutable";
    EXPECT_FALSE(install_target(installed / "vigil")) << locked;
  }
  EXPECT_TRUE(install_target(installed / "vigil"));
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
