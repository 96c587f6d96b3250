#pragma once
// The real program as its own process, for the tests that start it: a home, configuration and
// runtime folder of the test's own, the program's output in a log shown when a test fails, and
// the helper tools (xdotool) run with a bound.
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace vigil::app::test {

using namespace std::chrono_literals;

// Waits, without polling, for a file to appear in a folder.
class FileWatch {
 public:
  FileWatch(const std::filesystem::path& dir, std::string name) : dir_(dir), name_(std::move(name)) {
    fd_ = ::inotify_init1(IN_CLOEXEC);
    ::inotify_add_watch(fd_, dir.c_str(), IN_CREATE | IN_MOVED_TO);
  }
  ~FileWatch() { ::close(fd_); }
  bool wait(std::chrono::seconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    alignas(inotify_event) char buf[4096];
    while (!std::filesystem::exists(dir_ / name_)) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      [[maybe_unused]] auto n = ::read(fd_, buf, sizeof(buf));
    }
    return true;
  }

 private:
  std::filesystem::path dir_;
  std::string name_;
  int fd_ = -1;
};

class ProgramTest : public ::testing::Test {
 protected:
  ProgramTest() {
    log_fd_ = ::open((home_.path() / "program.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  }
  // The service is a closed port on this machine: what the program fetches at start fails at
  // once and goes nowhere else.
  void use_closed_service() {
    home_.write("config/com.harborlume.vigil/settings.json",
                R"({"dashboard_url":"https://127.0.0.1:9","ingest_url":"https://127.0.0.1:9"})");
  }
  ~ProgramTest() override { ::close(log_fd_); }
  void TearDown() override {
    if (HasFailure()) std::cerr << "--- output of the program and tools ---\n" << program_log() << "---\n";
  }
  // What the program and tools printed since the log was last emptied.
  std::string program_log() const {
    std::ifstream in(home_.path() / "program.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Runs `argv` (the program, or a tool) to its end with the test's environment and `display`, in
  // `working_folder` when one is given; answers the exit code and what it printed in this run.
  std::pair<int, std::string> run_to_end(const std::vector<std::string>& argv,
                                         const std::string& display = "",
                                         const std::optional<std::filesystem::path>& working_folder = {}) {
    EXPECT_EQ(::ftruncate(log_fd_, 0), 0);
    const int code =
        vigil::test::ChildProcess(argv, env(display), working_folder, log_fd_).wait(60s).value_or(-1);
    return {code, program_log()};
  }
  // Starts the program (or a tool) with the test's environment, its output into the log.
  std::unique_ptr<vigil::test::ChildProcess> start(const std::vector<std::string>& argv,
                                                   const std::string& display) {
    return std::make_unique<vigil::test::ChildProcess>(argv, env(display), std::nullopt, log_fd_);
  }

  std::vector<std::string> env(const std::string& display) const {
    std::map<std::string, std::string> vars{
        {"DISPLAY", display},
        {"WAYLAND_DISPLAY", ""},
        {"HOME", (home_.path() / "home").string()},
        {"XDG_CONFIG_HOME", (home_.path() / "config").string()},
        {"XDG_RUNTIME_DIR", runtime_dir()},
        // In the sanitizer build: what the toolkit's libraries
        // keep until the end is no leak of the program's.
        {"LSAN_OPTIONS", "suppressions=" VIGIL_TEST_FIXTURES "/lsan-toolkit.supp"}};
    for (const auto& [name, value] : extra_env_) vars[name] = value;
    return vigil::test::environment_with(vars);
  }
  std::string runtime_dir() const {
    auto dir = home_.path() / "run";
    std::filesystem::create_directories(dir);
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
    return dir.string();
  }
  std::filesystem::path data_dir() const { return home_.path() / "config" / "com.harborlume.vigil"; }

  // Runs a helper tool to completion and answers its exit code.
  int tool(const std::vector<std::string>& argv, const std::string& display,
           std::chrono::seconds deadline = 90s) {
    return start(argv, display)->wait(deadline).value_or(-1);
  }

  // Runs an xdotool search (and what it chains) with a minute's bound; 0 when it succeeded.
  // The search ends at once with an X error (exit code 1) when a window it looks at goes away
  // meanwhile, which WebKit and GTK's short-lived windows can cause at any time, so such a search
  // is tried again. What is chained after the search must be safe to repeat.
  int xdotool_search(const std::vector<std::string>& search_args, const std::string& display) {
    std::vector<std::string> argv{"timeout", "60", "xdotool", "search"};
    argv.insert(argv.end(), search_args.begin(), search_args.end());
    int code = 1;
    for (int attempt = 0; attempt < 5 && code == 1; ++attempt) code = tool(argv, display);
    return code;
  }

  // Waits up to a minute for the main window to be visible; 0 when it is.
  int find_visible_window(const std::string& display) {
    return xdotool_search({"--sync", "--onlyvisible", "--name", "^Harborlume Vigil$"}, display);
  }

  vigil::test::TempDir home_;
  int log_fd_ = -1;
  std::map<std::string, std::string> extra_env_;  // set for every start besides the above
};

}  // namespace vigil::app::test
