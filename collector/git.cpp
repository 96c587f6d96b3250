#include "collector/git.hpp"

#include <simdjson.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <utility>

#include "base/sha256.hpp"
#include "base/utf8.hpp"
#include "base/whitespace.hpp"
#include "collector/records.hpp"
#include "collector/tokens.hpp"
#include "platform/process.hpp"

namespace vigil {
namespace {

constexpr std::size_t kOutputCap = 4 * 1024 * 1024;
constexpr std::chrono::milliseconds kGitDeadline{5000};

// A fixed list rather than git's own answer at run time: asking would cost one more git command,
// and a failed or slow answer would let the user's repository through. The tests compare it with
// what the installed git lists. GIT_CONFIG_COUNT also voids its GIT_CONFIG_KEY_n and
// GIT_CONFIG_VALUE_n pairs.
constexpr std::string_view kRepositoryVariables[] = {
    "GIT_ALTERNATE_OBJECT_DIRECTORIES",
    "GIT_CONFIG",
    "GIT_CONFIG_PARAMETERS",
    "GIT_CONFIG_COUNT",
    "GIT_OBJECT_DIRECTORY",
    "GIT_DIR",
    "GIT_WORK_TREE",
    "GIT_IMPLICIT_WORK_TREE",
    "GIT_GRAFT_FILE",
    "GIT_INDEX_FILE",
    "GIT_NO_REPLACE_OBJECTS",
    "GIT_REPLACE_REF_BASE",
    "GIT_PREFIX",
    "GIT_INTERNAL_SUPER_PREFIX",
    "GIT_SHALLOW_FILE",
    "GIT_COMMON_DIR",
    "GIT_CEILING_DIRECTORIES",
    "GIT_DISCOVERY_ACROSS_FILESYSTEM",
    "GIT_NAMESPACE",
};

std::optional<std::string> trimmed_nonempty(const std::optional<std::string>& out) {
  if (!out) return std::nullopt;
  const auto t = trim_space(*out);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// What git printed, without the one line feed it ends a single value with.
std::string_view without_line_end(std::string_view out) {
  if (out.ends_with('\n')) out.remove_suffix(1);
  return out;
}

bool is_absolute_entry(std::string_view entry) {
  return !entry.empty() && entry.front() == '/';
}

bool is_executable_file(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A signed decimal with an optional sign; anything else (the "-" of a binary file) counts as 0.
std::int64_t parse_count(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t v = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc{} || ptr != text.data() + text.size() || text.empty()) return 0;
  return v;
}

// Splits at '\n', dropping a '\r' before it; the text after the last '\n' is a line when not empty.
template <class F>
void for_each_line(std::string_view text, F&& f) {
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    f(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    const auto at = text.find(sep);
    out.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return out;
    text.remove_prefix(at + 1);
  }
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

bool is_object_name(std::string_view name) {
  if (name.size() != 40 && name.size() != 64) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::optional<std::filesystem::path> git_locator(const std::optional<std::string>& path_env) {
  if (path_env) {
    for (const auto entry : split(*path_env, ':')) {
      if (!is_absolute_entry(entry)) continue;
      auto candidate = std::filesystem::path(entry) / "git";
      if (is_executable_file(candidate)) return candidate;
    }
  }
  std::filesystem::path fallback = "/usr/bin/git";
  if (is_executable_file(fallback)) return fallback;
  return std::nullopt;
}

std::optional<std::filesystem::path> git_locator() {
  const char* path = std::getenv("PATH");
  return git_locator(path ? std::optional<std::string>(path) : std::nullopt);
}

const std::optional<std::filesystem::path>& cached_git_path(GitLocation& location) {
  if (!location.looked_up) {
    location.path = git_locator();
    location.looked_up = true;
  }
  return location.path;
}

std::span<const std::string_view> git_repository_variables() {
  return kRepositoryVariables;
}

std::optional<std::string> git_runner(const std::filesystem::path& git, std::string_view folder,
                                      const std::vector<std::string>& args, GitDeadline* deadline) {
  if (deadline != nullptr && deadline->passed()) return std::nullopt;
  platform::ProcessRequest req;
  req.program = git;
  // A repository's own config may name programs that these commands would start: a file-system
  // monitor, and the signature checker (gpg.program and its kin) that log.showSignature makes
  // `log` and `show` run for every signed commit. Neither may run; the diff programs are turned
  // off where a command shows a diff.
  req.args = {"-c", "core.fsmonitor=false", "-c", "log.showSignature=false", "-C", std::string(folder)};
  req.args.insert(req.args.end(), args.begin(), args.end());
  req.env = platform::environment_with(
      {{"GIT_TERMINAL_PROMPT", "0"}, {"GIT_OPTIONAL_LOCKS", "0"}, {"LC_ALL", "C"}}, kRepositoryVariables);
  req.timeout = kGitDeadline;
  req.output_cap = kOutputCap;
  auto result = platform::run_process(req);
  // A cut answer is not an answer: a partial log or diff would be taken for the whole.
  if (!result.succeeded()) return std::nullopt;
  if (!simdjson::validate_utf8(result.output.data(), result.output.size())) return std::nullopt;
  return std::move(result.output);
}

std::optional<RepoFacts> repo_facts(const std::filesystem::path& git, std::string_view folder,
                                    GitDeadline* deadline) {
  // git reads an empty or relative folder against Vigil's own working folder, which would tie the
  // session to whatever repository Vigil was started in.
  if (!is_absolute_entry(folder)) return std::nullopt;
  const auto top = git_runner(git, folder, {"rev-parse", "--show-toplevel"}, deadline);
  if (!top) return std::nullopt;
  // Only the line end git adds comes off: a folder's name may end in white space itself, and
  // "repo " trimmed would be its sibling "repo".
  const std::string top_text(without_line_end(*top));
  RepoFacts facts;
  facts.top_level = top_text;

  auto address = git_runner(git, top_text, {"remote", "get-url", "origin"}, deadline);
  if (!address) {
    if (const auto list = git_runner(git, top_text, {"remote"}, deadline); list && !list->empty()) {
      const std::string first = list->substr(0, list->find('\n'));
      // A remote's name is the repository's to choose, "-" first included.
      address = git_runner(git, top_text, {"remote", "get-url", "--end-of-options", first}, deadline);
    }
  }
  if (address) facts.remote = normalize_remote(*address);

  if (facts.remote) {
    facts.name = facts.remote->substr(facts.remote->rfind('/') + 1);
  } else {
    facts.name = facts.top_level.filename().string();
  }
  facts.branch = trimmed_nonempty(git_runner(git, top_text, {"branch", "--show-current"}, deadline));
  facts.email = trimmed_nonempty(git_runner(git, top_text, {"config", "user.email"}, deadline));
  return facts;
}

std::optional<std::string> normalize_remote(std::string_view address) {
  const std::string_view t = trim_space(address);
  if (t.empty() || t.starts_with('/') || t.starts_with("file:") || t.starts_with('.')) return std::nullopt;
  {
    std::size_t i = 0;
    std::int32_t chars[3] = {0, 0, 0};
    for (int k = 0; k < 3 && i < t.size(); ++k) {
      const Utf8Char c = utf8_char_at(t, i);
      chars[k] = c.cp;
      i += c.size;
    }
    if (chars[1] == ':' && (chars[2] == '\\' || chars[2] == '/')) return std::nullopt;
  }

  // A URL's host is followed by "/", an scp-form host ("[user@]host:path") by ":". A text whose
  // first ":" comes after a "/" is a local path, as git reads it.
  const auto scheme = t.find("://");
  const bool url = scheme != std::string_view::npos;
  const char separator = url ? '/' : ':';
  std::string_view rest = url ? t.substr(scheme + 3) : t;
  if (!url) {
    const auto colon = t.find(':');
    if (colon == std::string_view::npos || t.substr(0, colon).find('/') != std::string_view::npos)
      return std::nullopt;
  }
  // User info ends at an "@" followed by the host and its separator, and it may hold the separator
  // itself (a password with a "/" or ":" left unescaped, "alice:SEC/RET@host/o/r"): everything up
  // to the last "@" before the last separator goes, so no part of it stays in front of the host.
  // An "@" after the last separator lies in the path's last segment ("host/org/r@v2.git"); the
  // "/" that may end the address is no separator.
  while (rest.ends_with('/')) rest.remove_suffix(1);
  if (const auto last = rest.rfind(separator); last != std::string_view::npos) {
    if (const auto at = rest.rfind('@', last); at != std::string_view::npos) rest.remove_prefix(at + 1);
  }
  const auto split = rest.find(separator);
  std::string_view host = rest.substr(0, split);
  std::string_view path = split == std::string_view::npos ? std::string_view{} : rest.substr(split + 1);
  if (!url && host.find('/') != std::string_view::npos) return std::nullopt;

  if (host.find(':') != std::string_view::npos && !host.ends_with(']')) {
    // A port is digits; anything else after a ":" is a password the separator cut short.
    const auto colon = host.rfind(':');
    const std::string_view port = host.substr(colon + 1);
    if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    host = host.substr(0, colon);
  }
  while (path.starts_with('/')) path.remove_prefix(1);
  // An "@" is path only behind a "/" of the path: in its first segment, "alice:SECRET@host" (an
  // address without a path of its own) cannot be told from a password, so it is not kept.
  if (path.substr(0, path.find('/')).find('@') != std::string_view::npos) return std::nullopt;
  if (path.size() > 3 && path.ends_with(".git")) path.remove_suffix(4);
  while (path.ends_with('/')) path.remove_suffix(1);

  if (host.empty() || path.empty()) return std::nullopt;
  return ascii_lower(host) + "/" + std::string(path);
}

std::vector<Commit> parse_commit_log(std::string_view text, std::string_view email) {
  // Every field is ended by a NUL, which none can hold: git prints an object name and a date of
  // its own making, cuts a commit's header at its first NUL before taking the e-mail from it, and
  // no path holds one. A commit is its three header fields, then its numstat entries ("added TAB
  // deleted TAB path", the first after a line feed); an entry always holds a tab, a header field
  // that could start a commit never does. So whatever an author or a file name holds, it stays
  // inside its own field and cannot start a commit.
  std::vector<Commit> out;
  bool reading = false;  // whether the numstat entries met belong to out.back()
  std::size_t at = 0;
  const auto next_field = [&]() -> std::optional<std::string_view> {
    if (at >= text.size()) return std::nullopt;
    const auto end = text.find('\0', at);
    const auto field = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    at = end == std::string_view::npos ? text.size() : end + 1;
    return field;
  };
  while (const auto raw = next_field()) {
    std::string_view field = *raw;
    if (field.starts_with('\n')) field.remove_prefix(1);
    if (field.empty()) continue;
    if (const auto t1 = field.find('\t'); t1 != std::string_view::npos) {
      const auto t2 = field.find('\t', t1 + 1);
      if (!reading || t2 == std::string_view::npos) continue;
      Commit& c = out.back();
      c.additions = sat_add(c.additions, parse_count(field.substr(0, t1)));
      c.deletions = sat_add(c.deletions, parse_count(field.substr(t1 + 1, t2 - t1 - 1)));
      ++c.files_changed;
      continue;
    }
    const auto date = next_field();
    const auto author = next_field();
    reading = date && author && is_object_name(field) && ascii_iequal(*author, email);
    if (reading) out.push_back(Commit{.sha = std::string(field), .committed_at = std::string(*date)});
  }
  return out;
}

std::vector<Commit> commit_scan(const std::filesystem::path& git, const std::filesystem::path& top_level,
                                std::string_view email, std::string_view since, std::string_view until,
                                GitDeadline* deadline) {
  // The e-mail is matched as a fixed string: as a pattern, "+" and "." in an address such as
  // me+tag@example.com would be operators and the author's commits would go unseen. The stash is
  // left out of "every ref": `git stash` records the work it puts away as commits in the user's
  // name ("index on ...", "untracked files on ...") that the user never made.
  const auto out =
      git_runner(git, top_level.string(),
                 {"log", "--exclude=refs/stash", "--all", "--no-merges", "--regexp-ignore-case",
                  "--fixed-strings", "--author=" + std::string(email), "--since=" + std::string(since),
                  "--until=" + std::string(until), "--max-count=200", "-z", "--format=%H%x00%cI%x00%ae",
                  "--numstat", "--no-renames", "--no-ext-diff", "--no-textconv"},
                 deadline);
  if (!out) return {};
  return parse_commit_log(*out, email);
}

std::optional<std::int64_t> ai_line_match(const std::filesystem::path& git,
                                          const std::filesystem::path& top_level, std::string_view sha,
                                          const std::unordered_set<std::string>& hashes,
                                          GitDeadline* deadline) {
  // The name comes from the store, filled from a log of a repository that is not trusted: only an
  // object name may reach git, and only where git can take it for nothing but a revision. A
  // submodule's change is shown as its two commit names, never as the submodule's own diff
  // (diff.submodule=diff): for that git runs a second git in the submodule, whose own config may
  // name diff programs, and those lines are not lines this commit added.
  if (!is_object_name(sha)) return std::nullopt;
  const auto out =
      git_runner(git, top_level.string(),
                 {"show", "--format=", "--unified=0", "--no-color", "--no-ext-diff", "--no-textconv",
                  "--no-renames", "--submodule=short", "--end-of-options", std::string(sha)},
                 deadline);
  if (!out) return std::nullopt;
  // Each file's diff opens with header lines ("diff --git", "index", "---", "+++") and then has
  // hunks, each opened by "@@"; only the "+" lines of a hunk are added lines, whatever follows
  // their "+" (an added line may itself begin with "++").
  std::int64_t count = 0;
  bool in_hunk = false;
  for_each_line(*out, [&](std::string_view line) {
    if (line.starts_with("diff ")) {
      in_hunk = false;
    } else if (line.starts_with("@@")) {
      in_hunk = true;
    } else if (in_hunk && line.starts_with('+')) {
      const auto h = line_hash(line.substr(1));
      if (h && hashes.contains(*h)) ++count;
    }
  });
  return count;
}

}  // namespace vigil
