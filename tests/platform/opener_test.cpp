#include "platform/opener.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "support/temp_dir.hpp"

namespace vigil::platform {
namespace {

// Only web, mail and phone addresses reach xdg-open; nothing here would start a browser.
TEST(Opener, RefusesEverythingButWebMailAndPhoneAddresses) {
  for (const char* url :
       {"file:///etc/passwd", "/etc/passwd", "-h", "--help https://x.example", "javascript:alert(1)",
        "smb://host/share", "mailtox:a@b.c", "", "https://x.example/\nsecond"}) {
    EXPECT_FALSE(open_url(url).has_value()) << url;
  }
}

// Puts a stand-in xdg-open first on PATH for the life of the test.
class FakeOpener {
 public:
  explicit FakeOpener(const std::string& script) {
    const auto program = dir_.write("bin/xdg-open", "#!/bin/sh\n" + script);
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    if (const char* path = std::getenv("PATH")) old_path_ = path;
    ::setenv("PATH", (dir_.path() / "bin").c_str(), 1);
  }
  ~FakeOpener() {
    if (old_path_) {
      ::setenv("PATH", old_path_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }
  FakeOpener(const FakeOpener&) = delete;
  FakeOpener& operator=(const FakeOpener&) = delete;

  const test::TempDir& dir() const { return dir_; }

 private:
  test::TempDir dir_;
  std::optional<std::string> old_path_;
};

// What the stand-in wrote to the FIFO, read until it closes it (empty when it never wrote).
std::string read_fifo(const std::filesystem::path& fifo) {
  const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  std::string out;
  char buf[256];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) break;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EAGAIN) {
      break;
    }
  }
  ::close(fd);
  return out;
}

// The browser outlives the call: it must not keep descriptors Vigil holds (store, sockets).
TEST(Opener, TheBrowserInheritsNoDescriptorOfVigil) {
  FakeOpener opener(
      "if [ -e /proc/self/fd/200 ]; then r=leaked; else r=closed; fi\n"
      "echo \"$r $1\" > \"$VIGIL_OPENER_FIFO\"\n");
  const auto fifo = opener.dir() / "answer";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ::setenv("VIGIL_OPENER_FIFO", fifo.c_str(), 1);
  const int held = ::open("/dev/null", O_RDONLY);  // as a library might open one: no close-on-exec
  ASSERT_EQ(::dup2(held, 200), 200);
  ::close(held);

  const auto opened = open_url("https://example.com/a b");
  const std::string answer = opened ? read_fifo(fifo) : std::string();
  ::close(200);
  ::unsetenv("VIGIL_OPENER_FIFO");
  ASSERT_TRUE(opened.has_value()) << opened.error().message;
  EXPECT_EQ(answer, "closed https://example.com/a b\n");
}

// Without a browser or handler registered, xdg-open ends at once with a failure status: that is
// the answer, instead of a sign-in that waits five minutes for a page nobody sees.
TEST(Opener, AFailureStatusWithinTheWindowIsAFailure) {
  using namespace std::chrono_literals;
  struct Case {
    const char* script;
    bool opened;
  } cases[] = {
      {"exit 3\n", false},  // xdg-open's "a required tool could not be found"
      {"exit 4\n", false},  // "the action failed"
      {"exit 0\n", true},
      {"exec /bin/sleep 1\n", true},  // stays while the browser runs: counts as opened at the window's end
  };
  for (const auto& c : cases) {
    FakeOpener opener(c.script);
    const auto start = std::chrono::steady_clock::now();
    const auto opened = open_url_and_wait("https://example.com/", 500ms);
    EXPECT_EQ(opened.has_value(), c.opened) << c.script;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << c.script;
  }
  // The stand-in that stayed ends by itself a moment later; no child may be left behind.
  for (int i = 0; i < 200 && ::waitpid(-1, nullptr, WNOHANG) != -1; ++i) std::this_thread::sleep_for(50ms);
}

}  // namespace
}  // namespace vigil::platform
