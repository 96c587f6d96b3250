/*
 * Finds a "codex" executable among the absolute entries of PATH, then probes it. For each of two
 * argument forms, ask_app_server starts the child with a PATH built by codex_child_path, writes
 * codex_probe_lines, reads output until the answer to request 2, and stops the child. The answer's
 * result.rateLimits is renamed to the session files' member names and read by limit_windows. The
 * first attempt whose answer holds a rateLimits object ends the probe, and every failure gives
 * none.
 */
#include "app/local/codex_probe.hpp"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <system_error>

#include "app/context/app_config.hpp"
#include "base/utf8.hpp"
#include "collector/insights/json_line.hpp"
#include "platform/process.hpp"

namespace vigil::app::local {
namespace {

namespace fs = std::filesystem;
using insights::member;

constexpr std::string_view kProgramName = "codex";
constexpr std::string_view kFallbackFolder = "/usr/local/bin";

// The first of the two names that is present and not null, copied; else null.
Json first_present(const Json& window, std::string_view name, std::string_view other_name) {
  // The first name wins when present and not null. {"usedPercent": 12, "used_percent": 40} gives
  // 12, while {"usedPercent": null, "used_percent": 40} gives 40.
  for (const auto key : {name, other_name}) {
    if (const Json* value = member(window, key); value != nullptr && !value->is_null()) return *value;
  }
  return nullptr;
}

// The normalised limits object that limit_windows reads.
Json normalized_limits(const Json& rate_limits) {
  Json out = Json::object();
  out["primary"] = normalize_rate_window(rate_limits, "primary");
  out["secondary"] = normalize_rate_window(rate_limits, "secondary");
  // A plan type under neither name, or a null one, stays null in the normalised object.
  out["plan_type"] = first_present(rate_limits, "planType", "plan_type");
  return out;
}

// The app server's answer to request 2: the first output line that is a JSON object whose `id` is
// the integer 2. None when the output ends, breaks, carries text that is not UTF-8 or stays silent
// past the deadline first.
std::optional<Json> answer_to_request_2(platform::LineChild& child, platform::LineChild::Deadline deadline) {
  std::string line;
  // Any result other than a line ends the loop: end of output, a break or the deadline.
  while (child.read_line(line, deadline) == platform::LineRead::line) {
    // A line that is not UTF-8 ends the search at once, whereas a line that is not a JSON object
    // is only skipped.
    if (!is_valid_utf8(line)) return std::nullopt;
    auto value = insights::parse_json_line(line);
    if (!value || !value->is_object()) continue;
    const Json* id = member(*value, "id");
    // Only an integer 2 matches. The answer to request 1, the notifications without an `id`, a
    // string "2" or a floating 2.0 are all passed over.
    if (id != nullptr && id->is_number_integer() && *id == 2) return value;
  }
  return std::nullopt;
}

// One attempt: start, write the three lines without awaiting any answer, wait for the answer,
// end the child with its group. None when there is no answer to read limits from.
std::optional<Json> ask_app_server(const fs::path& executable, std::vector<std::string> args,
                                   const std::vector<std::string>& env, std::chrono::milliseconds wait) {
  auto child = platform::LineChild::start({.program = executable, .args = std::move(args), .env = env});
  if (!child) return std::nullopt;
  for (const auto& line : codex_probe_lines()) {
    // Each write gets its own deadline. A failed write ends the writes, but the read below still
    // waits its full time.
    if (!child->write(line, std::chrono::steady_clock::now() + wait)) break;
  }
  // The reading deadline starts only after the writes, so slow writes do not shorten the wait for
  // the answer.
  auto answer = answer_to_request_2(*child, std::chrono::steady_clock::now() + wait);
  // The child is stopped whether or not an answer came.
  child->stop();
  return answer;
}

}  // namespace

std::vector<fs::path> absolute_path_entries(const std::optional<std::string>& path_variable) {
  std::vector<fs::path> out;
  if (!path_variable) return out;
  std::string_view rest = *path_variable;
  for (;;) {
    // Splits at each colon, and the text after the last one is the final entry. For example,
    // "/usr/bin::bin:/opt:" keeps /usr/bin and /opt, and skips the empty entries and "bin".
    const auto colon = rest.find(':');
    const fs::path entry(std::string(rest.substr(0, colon)));
    if (entry.is_absolute()) out.push_back(entry);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return out;
}

std::optional<fs::path> find_codex_executable(const std::optional<std::string>& path_variable) {
  for (const auto& folder : absolute_path_entries(path_variable)) {
    const fs::path candidate = folder / kProgramName;
    std::error_code ec;
    // fs::status follows links, and the error_code makes a missing or unreachable candidate simply
    // not count. access checks execute permission with the real user and group IDs.
    if (fs::is_regular_file(fs::status(candidate, ec)) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

std::string codex_child_path(const fs::path& executable, const std::optional<std::string>& path_variable) {
  // With executable /opt/n/bin/codex and PATH "/usr/bin:rel", the result is
  // "/opt/n/bin:/usr/bin:/usr/local/bin". A folder may appear twice.
  std::string out = executable.parent_path().string();
  for (const auto& entry : absolute_path_entries(path_variable)) {
    if (!out.empty()) out += ':';
    out += entry.string();
  }
  if (!out.empty()) out += ':';
  out += kFallbackFolder;
  return out;
}

std::vector<std::string> codex_probe_lines() {
  Json client_info = Json::object();
  client_info["name"] = "harborlume-vigil";
  client_info["title"] = context::kProductName;
  client_info["version"] = context::kVersion;
  Json initialize = Json::object();
  // The ids 1 and 2 are what answer_to_request_2 relies on; "initialized" carries no id, being a
  // notification.
  initialize["id"] = 1;
  initialize["method"] = "initialize";
  initialize["params"] = Json::object({{"clientInfo", std::move(client_info)}});
  Json initialized = Json::object({{"method", "initialized"}});
  Json read = Json::object();
  read["id"] = 2;
  read["method"] = "account/rateLimits/read";
  return {initialize.dump() + "\n", initialized.dump() + "\n", read.dump() + "\n"};
}

Json normalize_rate_window(const Json& rate_limits, std::string_view name) {
  const Json* window = member(rate_limits, name);
  if (window == nullptr || !window->is_object()) return nullptr;
  Json out = Json::object();
  out["used_percent"] = first_present(*window, "usedPercent", "used_percent");
  out["window_minutes"] = first_present(*window, "windowDurationMins", "window_minutes");
  out["resets_at"] = first_present(*window, "resetsAt", "resets_at");
  return out;
}

std::optional<LimitsReading> app_server_limits(const Json& rate_limits, std::int64_t now_ms) {
  // The same now_ms is given for both of limit_windows's time arguments.
  return limit_windows(normalized_limits(rate_limits), now_ms, now_ms);
}

std::optional<LimitsReading> probe_codex_limits(std::int64_t now_ms, const fs::path& executable,
                                                const CodexProbeOptions& options) {
  const auto env =
      platform::environment_with({{"PATH", codex_child_path(executable, options.path_variable)}});
  // "--stdio" is tried first, and the bare form is tried only when it yields no rateLimits object.
  const std::array<std::vector<std::string>, 2> attempts = {std::vector<std::string>{"app-server", "--stdio"},
                                                            std::vector<std::string>{"app-server"}};
  for (const auto& args : attempts) {
    const auto answer = ask_app_server(executable, args, env, options.answer_wait);
    const Json* result = answer ? member(*answer, "result") : nullptr;
    const Json* rate_limits =
        result != nullptr && result->is_object() ? member(*result, "rateLimits") : nullptr;
    // A missing result or rateLimits, or one that is not an object, moves on to the next form;
    // after both forms, none.
    if (rate_limits == nullptr || !rate_limits->is_object()) continue;
    // An answer without a usable window is final: the other form of the command would read the
    // same account.
    return app_server_limits(*rate_limits, now_ms);
  }
  return std::nullopt;
}

std::optional<LimitsReading> probe_installed_codex(std::int64_t now_ms) {
  std::optional<std::string> path_variable;
  // With PATH unset, there are no entries, no executable is found, and no child is started.
  if (const char* path = std::getenv("PATH")) path_variable = path;
  const auto executable = find_codex_executable(path_variable);
  if (!executable) return std::nullopt;
  return probe_codex_limits(now_ms, *executable, {.path_variable = path_variable});
}

}  // namespace vigil::app::local
