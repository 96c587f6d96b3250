// The bounded reader on real files: what stands at the name, and how it is told apart.
#include "platform/small_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "support/as_another_user.hpp"
#include "support/temp_dir.hpp"

namespace vigil::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t kBound = 16;

// One line per answer, so that a table row says everything the reader told.
std::string told(const std::expected<std::string, FileFault>& read) {
  if (read) return "text " + *read;
  const FileFault& f = read.error();
  switch (f.kind) {
    case FileFault::Kind::missing:
      return "missing";
    case FileFault::Kind::refused:
      return std::string("refused ") + (f.error == EACCES ? "EACCES" : std::to_string(f.error));
    case FileFault::Kind::unreadable:
      return "unreadable " + std::string(std::strerror(f.error));
    case FileFault::Kind::not_a_file:
      return "not a file: " + std::string(file_kind_phrase(f.type));
    case FileFault::Kind::too_large:
      return "too large " + std::to_string(f.size);
    case FileFault::Kind::transient:
      return "transient " + std::string(std::strerror(f.error));
  }
  return "?";
}

// A socket bound at `path`, open for as long as it lives.
class BoundSocket {
 public:
  explicit BoundSocket(const fs::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    bound_ = ::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  bool bound() const { return bound_; }

 private:
  UniqueFd fd_;
  bool bound_ = false;
};

TEST(SmallFile, OnlyASmallRegularFileIsReadAndEveryOtherThingIsToldApart) {
  test::TempDir dir;
  const auto file = dir / "file";
  std::optional<BoundSocket> socket;
  struct Case {
    const char* name;
    std::function<fs::path()> make;  // what stands at the name, and the name
    std::string told;
    bool as_another_user = false;  // root reads everything: the refusal needs a user it applies to
  };
  const Case cases[] = {
      {"an ordinary file", [&] { return dir.write("file", "{\"a\": 1}"); }, "text {\"a\": 1}"},
      {"an empty file", [&] { return dir.write("file", ""); }, "text "},
      {"exactly at the bound", [&] { return dir.write("file", std::string(kBound, 'x')); },
       "text " + std::string(kBound, 'x')},
      {"one byte past it", [&] { return dir.write("file", std::string(kBound + 1, 'x')); }, "too large 17"},
      {"a sparse gigabyte, never read",
       [&] {
         fs::resize_file(dir.write("file", ""), std::uintmax_t{1} << 30);
         return file;
       },
       "too large 1073741824"},
      {"a link to a file, followed",
       [&] {
         fs::create_symlink(dir.write("target", "linked"), file);
         return file;
       },
       "text linked"},
      {"nothing there", [&] { return file; }, "missing"},
      {"a file where a folder of its path should be", [&] { return dir.write("file", "x") / "below"; },
       "missing"},
      {"a dangling link",
       [&] {
         fs::create_symlink(dir / "nowhere", file);
         return file;
       },
       "missing"},
      {"a folder",
       [&] {
         fs::create_directory(file);
         return file;
       },
       "not a file: a folder"},
      {"a named pipe without a writer, not waited on",
       [&] {
         EXPECT_EQ(::mkfifo(file.c_str(), 0600), 0);
         return file;
       },
       "not a file: a named pipe"},
      {"a socket",
       [&] {
         socket.emplace(file);
         EXPECT_TRUE(socket->bound());
         return file;
       },
       "not a file: a socket"},
      {"a device", [] { return fs::path("/dev/null"); }, "not a file: a device"},
      // Reading /proc/self/mem at its start fails as a failing disk does.
      {"a file the system fails to read",
       [&] {
         fs::create_symlink("/proc/self/mem", file);
         return file;
       },
       "unreadable Input/output error"},
      {"a file this user may not read",
       [&] {
         const auto path = dir.write("file", "secret");
         fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
         return path;
       },
       "refused EACCES", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(file);
    fs::remove_all(dir / "target");
    socket.reset();
    const fs::path path = c.make();
    std::string answer;
    if (!c.as_another_user) {
      answer = told(read_small_file(path, kBound));
    } else if (::geteuid() == 0) {
      fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_exec);
      answer = test::answer_as_user(12345, [&] { return told(read_small_file(path, kBound)); });
    } else {
      fs::permissions(path, fs::perms::none);
      answer = told(read_small_file(path, kBound));
    }
    EXPECT_EQ(answer, c.told);
  }
}

// Another open of the file holds a write lease on it (a file server's, a sync tool's): the open
// fails at once rather than wait for the lease to be given up, and the fault says nothing of the
// file, which a later read gets whole.
TEST(SmallFile, AFileUnderAnotherOpensLeaseIsAPassingFaultNeverWaitedFor) {
  test::TempDir dir;
  const auto file = dir.write("file", "leased");
  UniqueFd holder(::open(file.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(holder);
  // The lease's break is told by a signal whose default is to be ignored, rather than SIGIO's end.
  ASSERT_EQ(::fcntl(holder.get(), F_SETSIG, SIGURG), 0);
  if (::fcntl(holder.get(), F_SETLEASE, F_WRLCK) != 0)
    GTEST_SKIP() << "this file system takes no leases: " << std::strerror(errno);
  EXPECT_EQ(told(read_small_file(file, kBound)), "transient Resource temporarily unavailable");
  holder.reset();
  EXPECT_EQ(told(read_small_file(file, kBound)), "text leased");
}

// The open-and-check part for a writer: a file is made when missing; a named pipe with no reader
// is refused at once rather than waited on; a link is refused when the caller asks for that.
TEST(SmallFile, OpenForWritingMakesTheFileAndRefusesWhatIsNoRegularFile) {
  test::TempDir dir;
  const auto file = dir / "log";
  const int append = O_WRONLY | O_APPEND | O_CREAT;

  auto made = open_regular_file(file, append, 0600);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->size, 0u);
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_EQ(::write(made->fd.get(), "line\n", 5), 5);
  EXPECT_EQ(open_regular_file(file, append)->size, 5u);

  fs::remove(file);
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  auto pipe = open_regular_file(file, append);
  ASSERT_FALSE(pipe);
  EXPECT_EQ(pipe.error().kind, FileFault::Kind::not_a_file);
  EXPECT_EQ(pipe.error().type, FileKind::named_pipe);

  fs::remove(file);
  fs::create_symlink(dir.write("target", "t"), file);
  EXPECT_TRUE(open_regular_file(file, O_RDONLY));
  auto link = open_regular_file(file, O_RDONLY | O_NOFOLLOW);
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().kind, FileFault::Kind::not_a_file);
  EXPECT_EQ(link.error().type, FileKind::link);
}

}  // namespace
}  // namespace vigil::platform
