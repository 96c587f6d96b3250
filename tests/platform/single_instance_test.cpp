#include "platform/single_instance.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include "support/child_process.hpp"

namespace vigil::platform {
namespace {

using namespace std::chrono_literals;

constexpr const char* kDirVar = "VIGIL_SI_TEST_DIR";
constexpr const char* kExpectVar = "VIGIL_SI_TEST_EXPECT";

// Starts this test binary again, running only the child half below, in `cwd`.
int run_child(const std::filesystem::path& dir, const std::string& expect, const std::filesystem::path& cwd) {
  test::ChildProcess child({std::filesystem::read_symlink("/proc/self/exe").string(),
                            "--gtest_filter=SingleInstanceChild.Claim", "--minimized"},
                           test::environment_with({{kDirVar, dir.string()}, {kExpectVar, expect}}), cwd);
  return child.wait(60s).value_or(-1);
}

// The second process of the tests below; it does nothing when started as part of the suite.
TEST(SingleInstanceChild, Claim) {
  const char* dir = std::getenv(kDirVar);
  const char* expect = std::getenv(kExpectVar);
  if (dir == nullptr || expect == nullptr) GTEST_SKIP() << "runs only as the child of a single-instance test";
  std::error_code ec;
  Handoff handoff{{"vigil", "--minimized"}, std::filesystem::current_path(ec).string()};
  auto claim = claim_single_instance(dir, "com.example.test", handoff);
  ASSERT_TRUE(claim.has_value()) << claim.error().message;
  if (std::string(expect) == "handed-over") {
    ASSERT_TRUE(std::holds_alternative<HandedOver>(*claim));
    EXPECT_TRUE(std::get<HandedOver>(*claim).delivered);
  } else {
    EXPECT_TRUE(std::holds_alternative<std::unique_ptr<InstanceLock>>(*claim));
  }
}

TEST(SingleInstance, SecondProcessHandsOverItsArgumentsAndWorkingDirectory) {
  test::TempDir dir, cwd;
  auto claim = claim_single_instance(dir.path(), "com.example.test", {{"vigil"}, "/"});
  ASSERT_TRUE(claim.has_value()) << claim.error().message;
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<InstanceLock>>(*claim));
  auto& lock = std::get<std::unique_ptr<InstanceLock>>(*claim);

  std::promise<Handoff> received;
  lock->listen([&](Handoff h) { received.set_value(std::move(h)); });

  EXPECT_EQ(run_child(dir.path(), "handed-over", cwd.path()), 0);
  auto got = received.get_future();
  ASSERT_EQ(got.wait_for(30s), std::future_status::ready);
  Handoff h = got.get();
  EXPECT_EQ(h.args, (std::vector<std::string>{"vigil", "--minimized"}));
  EXPECT_EQ(std::filesystem::path(h.working_dir), cwd.path());
}

TEST(SingleInstance, LockIsFreeAgainWhenTheRunningInstanceEnds) {
  test::TempDir dir, cwd;
  {
    auto claim = claim_single_instance(dir.path(), "com.example.test", {{"vigil"}, "/"});
    ASSERT_TRUE(claim.has_value());
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<InstanceLock>>(*claim));
  }
  EXPECT_EQ(run_child(dir.path(), "primary", cwd.path()), 0);
}

// A start while the running instance quits (it takes no more hand-overs but still holds the lock)
// must not hand over to an instance that is going away: it waits, then runs itself.
TEST(SingleInstance, AStartDuringAQuitBecomesTheRunningInstanceOnceTheQuitEnds) {
  test::TempDir dir, cwd;
  auto claim = claim_single_instance(dir.path(), "com.example.test", {{"vigil"}, "/"});
  ASSERT_TRUE(claim.has_value());
  auto lock = std::move(std::get<std::unique_ptr<InstanceLock>>(*claim));
  bool handed_over = false;
  lock->listen([&](const Handoff&) { handed_over = true; });
  lock->stop_listening();
  lock->stop_listening();  // the tray's quit and the end of the main loop both ask

  auto child = std::async(std::launch::async, [&] { return run_child(dir.path(), "primary", cwd.path()); });
  // Lets the child meet the lock still held; it must come out the same way if it does not.
  std::this_thread::sleep_for(500ms);
  lock.reset();
  EXPECT_EQ(child.get(), 0);
  EXPECT_FALSE(handed_over);
}

TEST(SingleInstance, StaleSocketOfACrashedInstanceDoesNotBlockTheNextOne) {
  test::TempDir dir;
  std::ofstream(dir.path() / "com.example.test.sock") << "left behind";
  auto claim = claim_single_instance(dir.path(), "com.example.test", {{"vigil"}, "/"});
  ASSERT_TRUE(claim.has_value());
  auto& lock = std::get<std::unique_ptr<InstanceLock>>(*claim);
  std::promise<Handoff> received;
  lock->listen([&](Handoff h) { received.set_value(std::move(h)); });
  test::TempDir cwd;
  EXPECT_EQ(run_child(dir.path(), "handed-over", cwd.path()), 0);
  EXPECT_EQ(received.get_future().wait_for(30s), std::future_status::ready);
}

TEST(SingleInstance, RuntimeDirectoryComesFromTheEnvironment) {
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  std::string restore = saved != nullptr ? saved : "";
  ::setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1);
  EXPECT_EQ(single_instance_dir("/fallback"), "/run/user/4242");
  ::setenv("XDG_RUNTIME_DIR", "relative/dir", 1);
  EXPECT_EQ(single_instance_dir("/fallback"), "/fallback");
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(single_instance_dir("/fallback"), "/fallback");
  if (saved != nullptr) ::setenv("XDG_RUNTIME_DIR", restore.c_str(), 1);
}

}  // namespace
}  // namespace vigil::platform
