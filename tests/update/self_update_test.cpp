// check_update, install_update and the background check, end to end: the commands as the page
// calls them, a manifest and packages served by the fake HTTPS service, a temporary installed
// folder, and the restart replaced by a recording seam.
#include <gtest/gtest.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/context/command_registry.hpp"
#include "app/update/install.hpp"
#include "app/update/self_update.hpp"
#include "app/update/update_commands.hpp"
#include "release_kit.hpp"
#include "support/as_another_user.hpp"
#include "support/fake_service.hpp"
#include "support/run_async.hpp"

namespace vigil::app::update {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::Reply;
using test::TempDir;
using test::test_keys;

constexpr const char* kManifestPath = "/downloads/Harborlume-Vigil-latest.json";
constexpr const char* kPackagePath = "/downloads/vigil-0.5.0-linux-x86_64.tar.zst";

std::map<std::string, std::string> release_files(const std::string& version, std::size_t padding = 0) {
  // Padding that zstd cannot shrink makes a package of many pieces.
  std::string noise(padding, '\0');
  std::uint32_t x = 2463534242u;
  for (char& c : noise) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x & 0xff);
  }
  return test::with_marker({{"vigil", "#!/bin/sh\necho " + version + "\n"}, {"blob", noise}});
}

class SelfUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lay_out();
    deps.io = &io;
    deps.slot = slot;
    deps.updater_settings = [this] {
      return UpdaterSettings{service.url() + kManifestPath, test_keys().trusted.pubkey(), "0.4.3", http,
                             package_limit};
    };
    deps.publish_state = [this] {
      std::lock_guard lock(mutex);
      published.push_back(slot->shown());
      if (on_publish) on_publish(published.back());
    };
    deps.auto_update_enabled = [this] { return auto_update.load(); };
    deps.running_executable = [this] { return std::optional(installed / "vigil"); };
    deps.restart = [this](const fs::path& exe) -> Status {
      std::lock_guard lock(mutex);
      restarted.push_back(exe);
      if (restart_fails) return fail(ErrorKind::io, "start " + exe.string() + ": Permission denied");
      return {};
    };
    register_update_commands(registry, deps);
  }

  // The installed folder of 0.4.3 as its package left it, open to its owner alone, in a private
  // parent.
  void lay_out() {
    fs::remove_all(installed);
    for (const auto& [rel, content] : release_files("0.4.3")) test::write_file(installed / rel, content);
    fs::permissions(installed / "vigil", fs::perms::owner_exec, fs::perm_options::add);
    fs::permissions(installed, fs::perms(0755));
    fs::permissions(root.path(), fs::perms(0700));
    ASSERT_EQ(::chown(root.path().c_str(), ::geteuid(), ::getegid()), 0);
  }

  // The text of a manifest offering `version` at kPackagePath with `signature`.
  std::string manifest(const std::string& version, const std::string& signature,
                       std::optional<std::string> notes = {}) {
    nlohmann::json doc{
        {"version", version},
        {"notes", notes ? nlohmann::json(*notes) : nlohmann::json(nullptr)},
        {"pub_date", "2025-05-01T10:00:00Z"},
        {"platforms", {{"linux-x86_64", {{"url", service.url() + kPackagePath}, {"signature", signature}}}}}};
    return doc.dump();
  }
  void offer(const std::string& version, const std::string& signature,
             std::optional<std::string> notes = {}) {
    service.set_default("GET", kManifestPath, Reply::json(manifest(version, signature, std::move(notes))));
  }

  // Offers 0.5.0 as a signed package of `files`, served as `serve` makes it; answers the package.
  std::string release(const std::map<std::string, std::string>& files,
                      Reply (*serve)(std::string) = Reply::file,
                      const std::string& signed_as = "version:0.5.0") {
    const auto package = test::make_package(scratch, files);
    offer("0.5.0",
          test_keys().trusted.sign(package, "timestamp:1700000000\tfile:vigil.tar.zst\t" + signed_as));
    service.set_default("GET", kPackagePath, serve(package));
    return package;
  }

  // Dispatches a command and runs the run time until it answered; the answer's JSON text or error.
  Result<std::string> call(const std::string& name) {
    auto answer = start(name);
    io.restart();
    io.run();
    EXPECT_TRUE(answer->has_value()) << name << " never answered";
    return answer->value_or(fail(ErrorKind::internal, "no answer"));
  }
  std::shared_ptr<std::optional<Result<std::string>>> start(const std::string& name) {
    auto answer = std::make_shared<std::optional<Result<std::string>>>();
    context::CommandCall call(name, Json::object(), context::CommandReply([answer](Result<std::string> r) {
                                *answer = std::move(r);
                              }));
    EXPECT_TRUE(registry.dispatch(call));
    return answer;
  }

  std::vector<UpdateShown> publications() {
    std::lock_guard lock(mutex);
    return published;
  }
  std::string installed_program() { return read_file(installed / "vigil"); }
  std::string install_error() {
    return "Couldn't install the update. Try again, or download it from 127.0.0.1.";
  }
  std::string linked_sentence() {
    return "Couldn't install the update: " + installed.string() +
           " is a symbolic link, not the folder Vigil runs from, so Vigil will not replace it. Quit Vigil "
           "and "
           "start it again, or download the update from 127.0.0.1.";
  }

  test::FakeService service;
  std::shared_ptr<api::HttpClient> http = [this] {
    auto client = api::HttpClient::create({.test_roots_pem = service.ca_pem()});
    if (!client) throw std::runtime_error(client.error().message);
    return *client;
  }();
  TempDir scratch;
  TempDir root;
  fs::path installed = root / "vigil-app";

  asio::io_context io;
  std::shared_ptr<UpdateSlot> slot = std::make_shared<UpdateSlot>();
  std::atomic<bool> auto_update{true};
  std::mutex mutex;
  std::vector<UpdateShown> published;
  std::function<void(const UpdateShown&)> on_publish;
  std::vector<fs::path> restarted;
  bool restart_fails = false;
  std::size_t package_limit = kPackageLimit;
  UpdateDeps deps;
  context::CommandRegistry registry;
};

const UpdateInfo kOffered{"0.5.0", std::nullopt};

TEST_F(SelfUpdateTest, NoUpdateWhenTheManifestOffersTheRunningOrAnOlderVersion) {
  release(release_files("0.5.0"));
  ASSERT_EQ(call("check_update"), R"({"version":"0.5.0","notes":null})");
  for (const char* version : {"0.4.3", "0.4.1", "0.4.3-rc.1"}) {
    offer(version, "unused");
    EXPECT_EQ(call("check_update"), "null") << version;
    // The update found before is forgotten, and the state says so.
    EXPECT_FALSE(slot->found()) << version;
    EXPECT_EQ(publications().back(), UpdateShown{}) << version;
  }
  EXPECT_EQ(call("install_update"), fail(ErrorKind::not_found, std::string(kNothingToInstall)));
  EXPECT_TRUE(service.requests_to("GET", kPackagePath).empty());
}

TEST_F(SelfUpdateTest, ANewerVersionIsFoundShownAndInstalledWithItsProgress) {
  const auto package = release(release_files("0.5.0", 600 * 1024));
  // Notes pass through untrimmed.
  offer("0.5.0", test_keys().trusted.sign(package, "version:0.5.0"), "  What's new:\n- faster\n");
  EXPECT_EQ(call("check_update"), R"({"version":"0.5.0","notes":"  What's new:\n- faster\n"})");
  ASSERT_EQ(publications().size(), 1u);
  EXPECT_EQ(publications()[0], (UpdateShown{UpdateInfo{"0.5.0", "  What's new:\n- faster\n"}, std::nullopt}));

  EXPECT_EQ(call("install_update"), "null");
  EXPECT_EQ(restarted, std::vector<fs::path>{installed / "vigil"});
  EXPECT_EQ(installed_program(), "#!/bin/sh\necho 0.5.0\n");
  EXPECT_EQ(::access((installed / "vigil").c_str(), X_OK), 0);
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(root.path())) beside.push_back(e.path().filename().string());
  EXPECT_EQ(beside, std::vector<std::string>{"vigil-app"});

  // Progress: 0 first, then each whole percent at most once, rising to 100.
  const auto shown = publications();
  ASSERT_GE(shown.size(), 4u);
  EXPECT_EQ(shown[1].progress, std::optional<std::uint8_t>(0));
  std::vector<int> percents;
  for (std::size_t i = 1; i < shown.size(); ++i) {
    ASSERT_TRUE(shown[i].progress) << i;
    EXPECT_EQ(shown[i].update, shown[0].update);
    percents.push_back(*shown[i].progress);
  }
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  EXPECT_EQ(std::adjacent_find(percents.begin(), percents.end()), percents.end());
  EXPECT_EQ(percents.back(), 100);
  EXPECT_GT(percents.size(), 3u) << "a 600 KiB package arrives in several pieces";
}

TEST_F(SelfUpdateTest, WithoutAContentLengthTheProgressStaysZero) {
  release(release_files("0.5.0", 200 * 1024), Reply::unsized);
  ASSERT_EQ(call("check_update"), R"({"version":"0.5.0","notes":null})");
  EXPECT_EQ(call("install_update"), "null");
  EXPECT_EQ(installed_program(), "#!/bin/sh\necho 0.5.0\n");
  const auto shown = publications();
  ASSERT_EQ(shown.size(), 2u);  // the check, then progress 0 and nothing more
  EXPECT_EQ(shown[1].progress, std::optional<std::uint8_t>(0));
}

// Every refused package: the answer is the install error, the progress returns to none and is
// published, the installed folder is untouched, nothing restarts, and the stored update stays
// so another try downloads again.
TEST_F(SelfUpdateTest, ARefusedPackageIsNeverInstalled) {
  const struct {
    const char* what;
    std::function<void()> arrange;
  } cases[] = {
      {"tampered package",
       [&] {
         auto package = release(release_files("0.5.0"));
         package[package.size() / 2] ^= 0x20;
         service.set_default("GET", kPackagePath, Reply::file(package));
       }},
      {"signed with another key",
       [&] {
         const auto package = test::make_package(scratch, release_files("0.5.0"));
         offer("0.5.0", test_keys().other.sign(package, "version:0.5.0"));
         service.set_default("GET", kPackagePath, Reply::file(package));
       }},
      {"an older signed version offered as newer",
       [&] { release(release_files("0.4.0"), Reply::file, "version:0.4.0"); }},
      {"a package server error",
       [&] {
         release(release_files("0.5.0"));
         service.set_default("GET", kPackagePath, Reply::problem(404));
       }},
      {"a signed package that is no installation folder",
       [&] {
         auto files = release_files("0.5.0");
         files.erase(std::string(kInstallMarker));
         release(files);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    ASSERT_EQ(call("check_update"), R"({"version":"0.5.0","notes":null})");
    const auto downloads = service.requests_to("GET", kPackagePath).size();
    for (int attempt = 0; attempt < 2; ++attempt) {
      EXPECT_EQ(call("install_update"), fail(ErrorKind::io, install_error()));
      EXPECT_EQ(publications().back(), (UpdateShown{kOffered, std::nullopt}));
      EXPECT_TRUE(slot->found());
    }
    EXPECT_EQ(service.requests_to("GET", kPackagePath).size(), downloads + 2);
    EXPECT_EQ(installed_program(), "#!/bin/sh\necho 0.4.3\n");
    EXPECT_TRUE(restarted.empty());
  }
}

TEST_F(SelfUpdateTest, ADownloadCutShortFails) {
  const auto package = release(release_files("0.5.0", 100 * 1024));
  service.set_default("GET", kPackagePath, Reply::cut_body(package));
  // The first half arrives, then the service stops sending and closes.
  on_publish = [&](const UpdateShown& shown) {
    if (shown.progress && *shown.progress > 0) service.release_hangs();
  };
  ASSERT_EQ(call("check_update"), R"({"version":"0.5.0","notes":null})");
  EXPECT_EQ(call("install_update"), fail(ErrorKind::io, install_error()));
  EXPECT_EQ(publications().back(), (UpdateShown{kOffered, std::nullopt}));
  EXPECT_EQ(installed_program(), "#!/bin/sh\necho 0.4.3\n");
}

TEST_F(SelfUpdateTest, ASecondInstallWhileOneRunsIsRefused) {
  release(release_files("0.5.0"));
  ASSERT_EQ(call("check_update"), R"({"version":"0.5.0","notes":null})");
  service.set_default("GET", kPackagePath, Reply::hang());

  auto first = start("install_update");
  io.restart();
  while (!slot->installing() && io.run_one() > 0) {
  }  // up to the download, which hangs
  ASSERT_TRUE(slot->installing());
  auto second = start("install_update");
  while (!second->has_value() && io.run_one() > 0) {
  }
  ASSERT_TRUE(second->has_value());
  EXPECT_EQ(**second, fail(ErrorKind::invalid_input, std::string(kAlreadyInstalling)));
  EXPECT_EQ(slot->shown().progress, std::optional<std::uint8_t>(0));

  service.release_hangs();  // the first download then fails
  io.run();
  ASSERT_TRUE(first->has_value());
  EXPECT_EQ(**first, fail(ErrorKind::io, install_error()));
  EXPECT_FALSE(slot->installing());
  EXPECT_EQ(service.requests_to("GET", kPackagePath).size(), 1u) << "only the first downloads";
}

// A folder no package of Vigil's was unpacked into (a package manager's, a build folder): the
// install says so and leaves the update to the user.
TEST_F(SelfUpdateTest, AFolderThatCannotBeReplacedChangesNothing) {
  release(release_files("0.5.0"));
  ASSERT_EQ(call("check_update"), R"({"version":"0.5.0","notes":null})");
  fs::remove(installed / kInstallMarker);  // as a package manager installs it
  EXPECT_EQ(call("install_update"),
            fail(ErrorKind::invalid_input,
                 "Couldn't install the update: " + installed.string() +
                     " was not unpacked from Vigil's own package (a package manager or a build put Vigil "
                     "there), so Vigil does not replace it. Update Vigil the way you installed it, or "
                     "download the update from 127.0.0.1."));
  EXPECT_EQ(publications().size(), 1u) << "nothing published";
  EXPECT_TRUE(service.requests_to("GET", kPackagePath).empty());
  EXPECT_EQ(slot->shown(), (UpdateShown{kOffered, std::nullopt}));
}

// The user's own files beside the program: the install says why it refuses, before it downloads,
// publishes or changes anything.
TEST_F(SelfUpdateTest, AFolderHoldingTheUsersFilesIsRefusedBeforeAnythingHappens) {
  test::write_file(installed / "my-other-tool", "#!/bin/sh\n");
  test::write_file(installed / "notes/todo.txt", "buy milk");
  release(release_files("0.5.0"));
  ASSERT_EQ(call("check_update"), R"({"version":"0.5.0","notes":null})");
  EXPECT_EQ(call("install_update"),
            fail(ErrorKind::invalid_input,
                 "Couldn't install the update: " + installed.string() +
                     " holds files that Vigil did not install (my-other-tool). Move them out of that folder "
                     "and try again, or download the update from 127.0.0.1."));
  EXPECT_EQ(publications().size(), 1u) << "nothing published";
  EXPECT_TRUE(service.requests_to("GET", kPackagePath).empty());
  EXPECT_EQ(read_file(installed / "my-other-tool"), "#!/bin/sh\n");
  EXPECT_EQ(read_file(installed / "notes/todo.txt"), "buy milk");
  EXPECT_EQ(installed_program(), "#!/bin/sh\necho 0.4.3\n");
  EXPECT_TRUE(restarted.empty());
  EXPECT_EQ(slot->shown(), (UpdateShown{kOffered, std::nullopt}));
}

// The new version is in place; only the hand-over failed. The answer says so, and nothing is
// left to install: until the process restarts, checks and installs say the same instead of
// offering and downloading that version again. A newer one still comes through.
TEST_F(SelfUpdateTest, ARestartThatFailsAfterTheSwapSaysTheUpdateIsInstalled) {
  release(release_files("0.5.0"));
  restart_fails = true;
  ASSERT_EQ(call("check_update"), R"({"version":"0.5.0","notes":null})");
  const Result<std::string> restart_by_hand = fail(ErrorKind::io, std::string(kRestartByHand));
  EXPECT_EQ(call("install_update"), restart_by_hand);
  EXPECT_EQ(restarted, std::vector<fs::path>{installed / "vigil"});
  EXPECT_EQ(installed_program(), "#!/bin/sh\necho 0.5.0\n");
  EXPECT_EQ(publications().back(), UpdateShown{});
  EXPECT_EQ(slot->shown(), UpdateShown{});

  const auto published = publications().size();
  for (int again = 0; again < 2; ++again) {
    EXPECT_EQ(call("check_update"), restart_by_hand);
    EXPECT_EQ(call("install_update"), restart_by_hand);
  }
  EXPECT_EQ(slot->shown(), UpdateShown{});
  EXPECT_EQ(publications().size(), published);
  EXPECT_EQ(service.requests_to("GET", kPackagePath).size(), 1u) << "downloaded once";
  EXPECT_EQ(restarted.size(), 1u);

  const auto newer = test::make_package(scratch, release_files("0.6.0"));
  offer("0.6.0", test_keys().trusted.sign(newer, "version:0.6.0"));
  service.set_default("GET", kPackagePath, Reply::file(newer));
  EXPECT_EQ(call("check_update"), R"({"version":"0.6.0","notes":null})");
  EXPECT_EQ(call("install_update"), restart_by_hand);
  EXPECT_EQ(installed_program(), "#!/bin/sh\necho 0.6.0\n");
}

// A folder this user may not replace alone: one that others may change or swap, or another
// user's, or one whose files are partly another user's (made by chown to an unused id, which
// needs root: those cases come last and are skipped without it, as is a group of no one known). The install
// says why and how to fix it, before it downloads, publishes or changes anything.
TEST_F(SelfUpdateTest, AFolderOthersOwnOrMayChangeIsRefusedBeforeAnythingHappens) {
  constexpr uid_t kStranger = 54321;
  const std::string path = installed.string();
  const std::string parent = root.path().string();
  const std::string linked = linked_sentence();
  const std::string shared_folder = "Couldn't install the update: other users can change " + path +
                                    ", so they could replace Vigil with another program. Run \"chmod go-w " +
                                    path + "\" and try again.";
  const auto not_yours = [](const fs::path& p) {
    return "Couldn't install the update: " + p.string() +
           " belongs to another user, and Vigil only replaces files of yours. Download the update from "
           "127.0.0.1 instead.";
  };
  const std::string parent_not_yours =
      "Couldn't install the update: " + parent +
      ", the folder that holds Vigil's, belongs to another user, who could swap Vigil for another program. "
      "Move Vigil's folder into a folder of yours, or download the update from 127.0.0.1.";
  const struct {
    const char* what;
    bool chowns;
    std::function<void()> arrange;
    std::string sentence;
  } cases[] = {
      {"a folder reached through a symbolic link", false,
       [&] {
         fs::rename(installed, scratch / "linked");
         fs::create_directory_symlink(scratch / "linked", installed);
       },
       linked},
      {"a folder others may write", false, [&] { fs::permissions(installed, fs::perms(0777)); },
       shared_folder},
      {"a parent others may write", false, [&] { fs::permissions(root.path(), fs::perms(0777)); },
       "Couldn't install the update: other users can change " + parent +
           ", the folder that holds Vigil's, so they could swap Vigil for another program. Run \"chmod "
           "go-w " +
           parent + "\" and try again."},
      // Not the group of this user's alone that Debian gives each user, whose write bit lets no one
      // else in: a group of no one the system knows.
      {"a folder its group may write", true,
       [&] {
         ASSERT_EQ(::chown(installed.c_str(), ::geteuid(), kStranger), 0);
         fs::permissions(installed, fs::perms(0775));
       },
       shared_folder},
      {"a world-writable folder of another user's", true,
       [&] {
         for (const auto& e : fs::recursive_directory_iterator(installed)) {
           ASSERT_EQ(::lchown(e.path().c_str(), kStranger, kStranger), 0);
         }
         ASSERT_EQ(::chown(installed.c_str(), kStranger, kStranger), 0);
         fs::permissions(installed, fs::perms(0777));
       },
       not_yours(installed)},
      {"a file of another user's", true,
       [&] { ASSERT_EQ(::chown((installed / "blob").c_str(), kStranger, 0), 0); },
       not_yours(installed / "blob")},
      // Its owner may rename Vigil's folder away, sticky bit or not. Root owns the parent in the
      // other cases when the test runs as root, and is no reason to refuse.
      {"a parent of another user's", true,
       [&] {
         ASSERT_EQ(::chown(root.path().c_str(), kStranger, kStranger), 0);
         fs::permissions(root.path(), fs::perms(0755));
       },
       parent_not_yours},
      {"a sticky parent of another user's that anyone may write", true,
       [&] {
         ASSERT_EQ(::chown(root.path().c_str(), kStranger, kStranger), 0);
         fs::permissions(root.path(), fs::perms(01777));
       },
       parent_not_yours},
  };
  release(release_files("0.5.0"));
  ASSERT_EQ(call("check_update"), R"({"version":"0.5.0","notes":null})");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    lay_out();
    if (c.chowns && ::geteuid() != 0) GTEST_SKIP() << "giving files to another user needs root";
    c.arrange();
    const auto arranged = test::owned_listing(root.path());
    EXPECT_EQ(call("install_update"), fail(ErrorKind::invalid_input, c.sentence));
    EXPECT_EQ(publications().size(), 1u) << "nothing published";
    EXPECT_TRUE(service.requests_to("GET", kPackagePath).empty());
    EXPECT_EQ(test::owned_listing(root.path()), arranged);
    EXPECT_EQ(slot->shown(), (UpdateShown{kOffered, std::nullopt}));
    EXPECT_TRUE(restarted.empty());
  }
}

// Others may write a sticky parent (as /tmp), but not rename what is not theirs: no reason to
// refuse. The new folder is open to its owner alone, as the old one was.
TEST_F(SelfUpdateTest, AStickyParentIsNoReasonToRefuse) {
  release(release_files("0.5.0"));
  fs::permissions(root.path(), fs::perms(01777));
  ASSERT_EQ(call("check_update"), R"({"version":"0.5.0","notes":null})");
  EXPECT_EQ(call("install_update"), "null");
  EXPECT_EQ(installed_program(), "#!/bin/sh\necho 0.5.0\n");
  EXPECT_EQ(fs::status(installed).permissions(), fs::perms(0755));
}

// A folder opened to others, or swapped for a link, while the package downloads is still refused
// at the swap, with the reason.
TEST_F(SelfUpdateTest, AFolderOpenedToOthersOrSwappedForALinkDuringTheDownloadIsRefusedAtTheSwap) {
  const fs::path moved = scratch / "moved";
  const struct {
    const char* what;
    std::function<void()> change;
    std::string sentence;
    fs::path old_folder;  // where the installed folder is afterwards
  } cases[] = {
      {"opened to others", [&] { fs::permissions(installed, fs::perms(0777)); },
       "Couldn't install the update: other users can change " + installed.string() +
           ", so they could replace Vigil with another program. Run \"chmod go-w " + installed.string() +
           "\" and try again.",
       installed},
      {"swapped for a link",
       [&] {
         fs::rename(installed, moved);
         fs::create_directory_symlink(moved, installed);
       },
       linked_sentence(), moved},
  };
  release(release_files("0.5.0", 200 * 1024));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    lay_out();
    ASSERT_EQ(call("check_update"), R"({"version":"0.5.0","notes":null})");
    bool changed = false;
    on_publish = [&](const UpdateShown& shown) {
      if (!changed && shown.progress && *shown.progress > 0) {
        changed = true;
        c.change();
      }
    };
    EXPECT_EQ(call("install_update"), fail(ErrorKind::invalid_input, c.sentence));
    EXPECT_TRUE(changed);
    EXPECT_EQ(publications().back(), (UpdateShown{kOffered, std::nullopt}));
    EXPECT_EQ(read_file(c.old_folder / "vigil"), "#!/bin/sh\necho 0.4.3\n");
    EXPECT_TRUE(restarted.empty());
    on_publish = nullptr;
  }
}

// The sentence's command works when pasted into a shell, whatever the folder is called.
TEST(RefusalMessage, QuotesAFolderNameTheShellWouldSplit) {
  const Refusal refusal{Refusal::Why::shared_folder, "/opt/Harborlume Vigil/it's", {}};
  EXPECT_EQ(refusal_message(refusal, "https://example.com/x.json"),
            "Couldn't install the update: other users can change /opt/Harborlume Vigil/it's, so they could "
            "replace Vigil with another program. Run \"chmod go-w '/opt/Harborlume Vigil/it'\\''s'\" and try "
            "again.");
}

// Bodies without a Content-Length: reading stops at the limit, and the answer is the usual one of
// a manifest or a package that could not be fetched.
TEST_F(SelfUpdateTest, AManifestOverItsLimitIsACheckThatFailed) {
  const auto package = release(release_files("0.5.0"));
  const auto text = manifest("0.5.0", test_keys().trusted.sign(package, "version:0.5.0"));
  service.set_default("GET", kManifestPath,
                      Reply::unsized(text + std::string(kManifestLimit - text.size(), ' ')));
  ASSERT_EQ(call("check_update"), R"({"version":"0.5.0","notes":null})") << "exactly at the limit";

  service.set_default("GET", kManifestPath,
                      Reply::unsized(text + std::string(kManifestLimit + 1 - text.size(), ' ')));
  EXPECT_EQ(call("check_update"), fail(ErrorKind::offline, std::string(kCheckFailed)));
  EXPECT_EQ(publications().size(), 1u);
  EXPECT_EQ(slot->shown(), (UpdateShown{kOffered, std::nullopt}));
}

// A package whose announced length is over the limit is refused from its head: none of its body
// is taken, so the progress never rises above 0.
TEST_F(SelfUpdateTest, APackageAnnouncedOverItsLimitIsRefusedBeforeItsBodyArrives) {
  const auto package = release(release_files("0.5.0", 600 * 1024));
  ASSERT_EQ(call("check_update"), R"({"version":"0.5.0","notes":null})");
  package_limit = package.size() / 10;
  EXPECT_EQ(call("install_update"), fail(ErrorKind::io, install_error()));
  for (const auto& shown : publications()) {
    EXPECT_LE(shown.progress.value_or(0), 0) << "a piece of the body was taken";
  }
  EXPECT_EQ(publications().back(), (UpdateShown{kOffered, std::nullopt}));
  EXPECT_EQ(installed_program(), "#!/bin/sh\necho 0.4.3\n");

  package_limit = package.size();
  EXPECT_EQ(call("install_update"), "null");
  EXPECT_EQ(installed_program(), "#!/bin/sh\necho 0.5.0\n");
}

TEST_F(SelfUpdateTest, APackageOverItsLimitChangesNothing) {
  const auto package = release(release_files("0.5.0", 64 * 1024), Reply::unsized);
  ASSERT_EQ(call("check_update"), R"({"version":"0.5.0","notes":null})");
  package_limit = package.size() - 1;
  EXPECT_EQ(call("install_update"), fail(ErrorKind::io, install_error()));
  EXPECT_EQ(publications().back(), (UpdateShown{kOffered, std::nullopt}));
  EXPECT_EQ(installed_program(), "#!/bin/sh\necho 0.4.3\n");
  EXPECT_TRUE(restarted.empty());

  package_limit = package.size();
  EXPECT_EQ(call("install_update"), "null");
  EXPECT_EQ(installed_program(), "#!/bin/sh\necho 0.5.0\n");
}

TEST_F(SelfUpdateTest, AFailedCheckKeepsWhatWasFound) {
  release(release_files("0.5.0"));
  ASSERT_EQ(call("check_update"), R"({"version":"0.5.0","notes":null})");
  const std::string failed(kCheckFailed);
  for (Reply reply : {Reply::problem(503), Reply::malformed(), Reply::refused(404, "not_found")}) {
    service.script("GET", kManifestPath, reply);
    EXPECT_EQ(call("check_update"), fail(ErrorKind::offline, failed));
  }
  deps.updater_settings = [] {
    return UpdaterSettings{"https://127.0.0.1:1/x.json", "bad key", "0.4.3", nullptr};
  };
  EXPECT_EQ(test::run_async(update_check(deps)), fail(ErrorKind::offline, failed));
  EXPECT_EQ(publications().size(), 1u);
  EXPECT_EQ(slot->shown(), (UpdateShown{kOffered, std::nullopt}));
}

TEST_F(SelfUpdateTest, TheBackgroundTaskChecksAfter30SecondsThenEverySixHoursWhileAllowed) {
  release(release_files("0.5.0"));
  std::vector<std::chrono::seconds> waits;
  std::vector<std::size_t> checks_at_wait;
  // Each wait ends at once; before it, the test changes what the next cycle meets.
  auto wait = [&](std::chrono::seconds d) -> asio::awaitable<bool> {
    waits.push_back(d);
    checks_at_wait.push_back(service.requests_to("GET", kManifestPath).size());
    switch (waits.size()) {
      case 2:  // after the first check
        auto_update = false;
        break;
      case 3:  // a cycle skipped
        auto_update = true;
        EXPECT_TRUE(slot->begin_install());
        break;
      case 4:  // skipped while an install runs
        slot->end_install();
        break;
      default:
        break;
    }
    co_return waits.size() < 6;
  };
  test::run_async(auto_update_task(deps, wait));
  EXPECT_EQ(waits,
            (std::vector<std::chrono::seconds>{std::chrono::seconds(30), std::chrono::seconds(21600),
                                               std::chrono::seconds(21600), std::chrono::seconds(21600),
                                               std::chrono::seconds(21600), std::chrono::seconds(21600)}));
  EXPECT_EQ(checks_at_wait, (std::vector<std::size_t>{0, 1, 1, 1, 2, 3}));
  EXPECT_EQ(slot->shown().update, kOffered);
}

// A user who is not root, and folders that root or a third user set up: Vigil unpacked into a
// folder of root's they cannot write (as /opt), into a third user's, a folder root unpacked for
// them or a package manager installed, one they made read-only or partly unreadable. Trying again
// changes none of these: every answer says why and what to do instead, before anything is
// downloaded or changed. The install runs in a child that has become that user (root is needed to
// become one, so the test is skipped without it) and writes its answer to a pipe.
TEST(InstallByAUserWhoIsNotRoot, EveryRefusalSaysWhyAndWhatToDo) {
  if (::geteuid() != 0) GTEST_SKIP() << "becoming another user needs root";
  constexpr uid_t kUser = 12345;
  constexpr uid_t kThird = 54321;
  TempDir top;
  fs::permissions(top.path(), fs::perms(0755));
  const fs::path parent = top / "parent";
  const fs::path installed = parent / "vigil-app";
  const std::string host = "downloads.example.com";
  const std::string download = "download the update from " + host + ".";
  const struct {
    const char* what;
    uid_t parent_owner;
    uid_t folder_owner;
    std::function<void()> arrange;
    std::string sentence;
  } cases[] = {
      {"a parent of root's", 0, kUser, [] {},
       "Couldn't install the update: you can't write to " + parent.string() +
           ", the folder that holds Vigil's, where the new version has to be unpacked. Move Vigil's folder "
           "into a folder of yours, or " +
           download},
      // Only root may take back the write permission it gave others: the way out is the one for /opt.
      {"a parent of root's that anyone may change", 0, kUser,
       [&] { fs::permissions(parent, fs::perms(0777)); },
       "Couldn't install the update: other users can change " + parent.string() +
           ", the folder that holds Vigil's, so they could swap Vigil for another program. Move Vigil's "
           "folder into a folder of yours, or " +
           download},
      {"a parent of root's that another group may change", 0, kUser,
       [&] {
         ASSERT_EQ(::chown(parent.c_str(), 0, kThird), 0);
         fs::permissions(parent, fs::perms(0775));
       },
       "Couldn't install the update: other users can change " + parent.string() +
           ", the folder that holds Vigil's, so they could swap Vigil for another program. Move Vigil's "
           "folder into a folder of yours, or " +
           download},
      // Root's own group holds root alone: no one else may change it, and the user may not write it.
      {"a parent of root's that root's group may change", 0, kUser,
       [&] { fs::permissions(parent, fs::perms(0775)); },
       "Couldn't install the update: you can't write to " + parent.string() +
           ", the folder that holds Vigil's, where the new version has to be unpacked. Move Vigil's folder "
           "into a folder of yours, or " +
           download},
      {"a parent of the user's that anyone may change", kUser, kUser,
       [&] { fs::permissions(parent, fs::perms(0777)); },
       "Couldn't install the update: other users can change " + parent.string() +
           ", the folder that holds Vigil's, so they could swap Vigil for another program. Run \"chmod "
           "go-w " +
           parent.string() + "\" and try again."},
      {"a parent of a third user's", kThird, kUser, [] {},
       "Couldn't install the update: " + parent.string() +
           ", the folder that holds Vigil's, belongs to another user, who could swap Vigil for another "
           "program. Move Vigil's folder into a folder of yours, or " +
           download},
      {"a folder root unpacked", kUser, 0, [] {},
       "Couldn't install the update: " + installed.string() +
           " belongs to another user, and Vigil only replaces files of yours. Download the update from " +
           host + " instead."},
      {"a folder a package manager installed", 0, 0, [&] { fs::remove(installed / kInstallMarker); },
       "Couldn't install the update: " + installed.string() +
           " was not unpacked from Vigil's own package (a package manager or a build put Vigil there), so "
           "Vigil does not replace it. Update Vigil the way you installed it, or " +
           download},
      {"a read-only folder", kUser, kUser, [&] { fs::permissions(installed, fs::perms(0555)); },
       "Couldn't install the update: you can't write to " + installed.string() +
           ", Vigil's folder, so Vigil can't replace it. Make it writable and try again, or " + download},
      {"a folder in it that cannot be read", kUser, kUser,
       [&] { fs::permissions(installed / "share", fs::perms::none); },
       "Couldn't install the update: Vigil can't read " + (installed / "share").string() +
           ", so it can't tell whether it may replace its folder. Make it readable and try again, or " +
           download},
  };
  const std::string pubkey = test_keys().trusted.pubkey();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(installed);
    for (const auto& [rel, content] :
         test::with_marker({{"vigil", "#!/bin/sh\necho 0.4.3\n"}, {"share/notes.txt", "notes"}})) {
      test::write_file(installed / rel, content);
    }
    fs::permissions(installed / "vigil", fs::perms(0755));
    for (const auto& e : fs::recursive_directory_iterator(installed)) {
      ASSERT_EQ(::lchown(e.path().c_str(), c.folder_owner, c.folder_owner), 0);
    }
    ASSERT_EQ(::chown(installed.c_str(), c.folder_owner, c.folder_owner), 0);
    fs::permissions(installed, fs::perms(0755));
    ASSERT_EQ(::chown(parent.c_str(), c.parent_owner, c.parent_owner), 0);
    fs::permissions(parent, fs::perms(0755));
    c.arrange();
    const auto arranged = test::owned_listing(top.path());

    const std::string answer = test::answer_as_user(kUser, [&]() -> std::string {
      auto http = api::HttpClient::create({});
      if (!http) return http.error().message;
      UpdateDeps deps;
      deps.slot = std::make_shared<UpdateSlot>();
      deps.slot->store(Release{"0.5.0", std::nullopt, "https://127.0.0.1:9/vigil.tar.zst", "unused"});
      deps.updater_settings = [&] {
        return UpdaterSettings{"https://" + host + "/downloads/latest.json", pubkey, "0.4.3", *http};
      };
      deps.publish_state = [] {};
      deps.running_executable = [&] { return std::optional(installed / "vigil"); };
      deps.restart = [](const fs::path&) -> Status { return {}; };
      const Status done = test::run_async(install_update(deps));
      return done ? "installed" : done.error().message;
    });
    EXPECT_EQ(answer, c.sentence);
    EXPECT_EQ(test::owned_listing(top.path()), arranged);
  }
}

}  // namespace
}  // namespace vigil::app::update
