#pragma once
// A file that reads as it was but can't be replaced, as on a full disk, for as long as the guard
// lives; root-proof (the tests may run as root, whom no mode stops). The file moves to a name so
// long that no temporary name fits beside it, and its own name becomes a link to it: every writer
// writes through the link and fails at its temporary file; every reader reads the old bytes.
#include <filesystem>
#include <string>

namespace vigil::test {

class Unreplaceable {
 public:
  explicit Unreplaceable(std::filesystem::path file)
      : file_(std::move(file)), moved_(file_.parent_path() / (std::string(240, 'x') + ".json")) {
    std::filesystem::rename(file_, moved_);
    std::filesystem::create_symlink(moved_.filename(), file_);
  }
  ~Unreplaceable() {
    std::error_code ec;
    std::filesystem::remove(file_, ec);
    std::filesystem::rename(moved_, file_, ec);
  }
  Unreplaceable(const Unreplaceable&) = delete;
  Unreplaceable& operator=(const Unreplaceable&) = delete;

 private:
  std::filesystem::path file_;
  std::filesystem::path moved_;
};

}  // namespace vigil::test
