// The assistants' account files: the bytes as Claude Code's ".claude.json" and as Codex's
// "auth.json" (each read from a real file, as the readers only take paths), and as a bare
// identity token.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "collector/readers/accounts.hpp"
#include "fuzz_input.hpp"

namespace {

// A private folder for the run, removed when the process ends.
class Folder {
 public:
  Folder() {
    std::string name = (std::filesystem::temp_directory_path() / "vigil-fuzz-XXXXXX").string();
    if (mkdtemp(name.data()) == nullptr) std::abort();
    path_ = name;
  }
  ~Folder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

void write(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vigil;
  static const Folder home;
  const std::string_view text = fuzz::text_of(data, size);
  write(home.path() / ".claude.json", text);
  write(home.path() / "auth.json", text);
  (void)read_claude_account(home.path(), {});
  (void)read_codex_account(home.path());
  (void)codex_claims_account(text);
  return 0;
}
