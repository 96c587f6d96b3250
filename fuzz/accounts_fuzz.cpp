// The assistants' account files: the bytes as Claude Code's ".claude.json" and as Codex's
// "auth.json" (each read from a real file, as the readers only take paths), and as a bare
// identity token.
#include "collector/readers/accounts.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vigil;
  static const test::TempDir home;
  const std::string_view text = fuzz::text_of(data, size);
  test::write_file(home.path() / ".claude.json", text);
  test::write_file(home.path() / "auth.json", text);
  (void)read_claude_account(home.path(), {});
  (void)read_codex_account(home.path());
  (void)codex_claims_account(text);
  return 0;
}
