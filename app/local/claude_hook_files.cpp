/*
 * Reads and writes the files the hook shares with the status-line mode. Every read passes
 * kClaudeSettingsMaxBytes to a platform reader, so an oversized file is refused rather than read.
 * read_whole_file maps the reader's fault kinds onto ErrorKinds, and read_own_file turns every
 * fault into none. hook_backup_entry pulls the kept entry out of text that read_own_file returned.
 */
#include "app/local/claude_hook_files.hpp"

#include <string>
#include <system_error>

#include "base/json_parse.hpp"
#include "platform/file_replace.hpp"
#include "platform/owned_file.hpp"
#include "platform/small_file.hpp"

namespace vigil::app::local {

namespace fs = std::filesystem;

Status write_rate_limits(const fs::path& path, std::string_view json) {
  return platform::replace_file(path, json, {.durability = platform::Durability::replaced});
}

Result<std::string> read_whole_file(const fs::path& path) {
  using Fault = platform::FileFault::Kind;
  auto text = platform::read_small_file(path, kClaudeSettingsMaxBytes);
  if (text) return *std::move(text);
  const platform::FileFault& fault = text.error();
  switch (fault.kind) {
    case Fault::missing:
      // A missing file carries only the system's message for the fault's error number, without the
      // path.
      return fail(ErrorKind::not_found, std::generic_category().message(fault.error));
    case Fault::too_large:
      return fail(ErrorKind::invalid_input, path.string() + " holds " + std::to_string(fault.size) +
                                                " bytes, more than " +
                                                std::to_string(kClaudeSettingsMaxBytes));
    case Fault::not_a_file:
      return fail(ErrorKind::io,
                  path.string() + " is " + std::string(platform::file_kind_phrase(fault.type)));
    // Refused, unreadable and transient faults all leave the switch and become io with the
    // system's message for fault.error.
    case Fault::refused:
    case Fault::unreadable:
    case Fault::transient:
      break;
  }
  return fail(ErrorKind::io, std::generic_category().message(fault.error));
}

std::optional<std::string> read_own_file(const fs::path& path, platform::HandJudge* judge) {
  auto text = platform::read_owned_file(path, kClaudeSettingsMaxBytes, judge);
  // Every fault of read_owned_file collapses to none, so the caller cannot tell a missing file
  // from one another user had a hand in.
  if (!text) return std::nullopt;
  return *std::move(text);
}

std::optional<Json> hook_backup_entry(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  Json& value = *parsed;
  const auto previous = value.find("previous");
  // A null `previous` counts as absent, so {"previous": null} gives none, just as a missing member
  // does.
  if (previous == value.end() || previous->is_null()) return std::nullopt;
  return std::move(*previous);
}

}  // namespace vigil::app::local
