#pragma once
// An X server of the test's own (Xvfb), for as long as the object lives.
#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/child_process.hpp"

namespace vigil::test {

// An Xvfb of our own; -displayfd tells us its number once it accepts clients.
class PrivateDisplay {
 public:
  PrivateDisplay() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const int write_end = ::fcntl(fds[1], F_DUPFD, 3);  // without O_CLOEXEC, so Xvfb inherits it
    ::close(fds[1]);
    server_.emplace(std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(write_end), "-screen", "0",
                                             "1280x900x24", "-nolisten", "tcp"},
                    environment_with({}));
    ::close(write_end);
    std::string number;
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) throw std::runtime_error("Xvfb did not start");
    name_ = ":" + number;
  }
  const std::string& name() const { return name_; }

 private:
  std::optional<ChildProcess> server_;
  std::string name_;
};

}  // namespace vigil::test
