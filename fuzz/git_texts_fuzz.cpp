// What git prints about a repository the user's assistant worked in: a log of commits (whose
// author e-mails and file names anyone who committed there chose) and a remote's address. The
// input's first line is the user's e-mail, the rest a log; the whole input is also an address.
#include <algorithm>

#include "collector/git.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vigil;
  const std::string_view text = fuzz::text_of(data, size);
  const std::size_t nl = text.find('\n');
  const std::string_view email = text.substr(0, nl);
  const std::string_view log = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);

  const auto commits = parse_commit_log(log, email);
  // Only object names leave the parser: nothing that git could read as an option.
  const auto fields = static_cast<std::size_t>(std::count(log.begin(), log.end(), '\0')) + 1;
  VIGIL_FUZZ_CHECK(commits.size() <= fields / 3);
  for (const auto& c : commits) {
    VIGIL_FUZZ_CHECK(is_object_name(c.sha));
    VIGIL_FUZZ_CHECK(c.files_changed >= 0 && static_cast<std::size_t>(c.files_changed) < fields);
  }

  if (const auto remote = normalize_remote(text)) {
    // "host/path": a host in lower case without user or port, then a path without outer slashes.
    const auto slash = remote->find('/');
    VIGIL_FUZZ_CHECK(slash != std::string::npos && slash > 0 && slash + 1 < remote->size());
    VIGIL_FUZZ_CHECK(!remote->ends_with('/'));
    const std::string_view host = std::string_view(*remote).substr(0, slash);
    VIGIL_FUZZ_CHECK(host.find('@') == std::string_view::npos);
    VIGIL_FUZZ_CHECK(std::none_of(host.begin(), host.end(), [](char c) { return c >= 'A' && c <= 'Z'; }));
    // Nothing of a user's name or password: no "@" before the path's first "/".
    const std::string_view path = std::string_view(*remote).substr(slash + 1);
    VIGIL_FUZZ_CHECK(path.substr(0, path.find('/')).find('@') == std::string_view::npos);
  }
  return 0;
}
