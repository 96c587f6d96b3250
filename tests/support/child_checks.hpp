#pragma once
// Checks that what a test started has gone: no child left for this process to reap, and a
// grandchild (which a killed process group ends asynchronously) seen to end; and the wait for a
// file that such a process writes.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace vigil::test {

// Nothing the code under test started may be left for this process to reap.
inline void expect_no_child_left() {
  int status = 0;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// Whether the process `pid` (decimal text) ends within 5 seconds; its pidfd turns readable once
// it has ended, and a process that is already gone counts as ended.
inline bool process_ends(const std::string& pid) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, std::stoi(pid), 0));
  if (fd < 0) return errno == ESRCH;
  pollfd p{fd, POLLIN, 0};
  const int ready = ::poll(&p, 1, 5000);
  ::close(fd);
  return ready == 1;
}

// The content of the file at `path` once it exists (a child writes it elsewhere and renames it
// there), or "" when it has not appeared within `limit`.
inline std::string wait_for_file(const std::filesystem::path& path, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) {
      std::ifstream in(path, std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      return text.str();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return "";
}

}  // namespace vigil::test
