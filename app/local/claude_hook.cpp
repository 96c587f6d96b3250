#include "app/local/claude_hook.hpp"

#include "base/json_parse.hpp"

#include <expected>
#include <system_error>

#include "app/context/app_config.hpp"
#include "app/local/claude_hook_files.hpp"
#include "app/local/claude_hook_rule.hpp"
#include "app/local/json_text_edit.hpp"
#include "base/utf8.hpp"
#include "collector/roots.hpp"
#include "platform/autostart.hpp"
#include "platform/file_replace.hpp"
#include "platform/owned_file.hpp"
#include "platform/run_places.hpp"

namespace vigil::app::local {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxNesting = 128;
static_assert(kClaudeSettingsMaxBytes == 4 * 1024 * 1024,
              "kSettingsTooLarge and kRestoreTooLarge name the bound");
constexpr std::string_view kStatusLine = "statusLine";

// One word for the POSIX shell, whatever it holds: inside single quotes nothing is special, and a
// single quote itself closes, is escaped and reopens.
std::string shell_word(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::optional<Json> parse_object(std::string_view text) {
  auto value = parse_json_as<Json>(text, nullptr, kMaxNesting);
  if (!value || !value->is_object()) return std::nullopt;
  return *std::move(value);
}

// The settings' own `statusLine` member, as text and as a value.
struct Entry {
  JsonMember member;
  Json value;
};

std::optional<Entry> status_line_entry(std::string_view text) {
  const JsonObjectText top = scan_json_object(text, json_value_start(text));
  const JsonMember* m = top.find(kStatusLine);
  if (m == nullptr) return std::nullopt;
  return Entry{*m, Json::parse(text.substr(m->value_begin, m->value_end - m->value_begin))};
}

// The text of `backup`'s own entry when it holds `value`: how the user spelled the entry the hook
// replaced (layout, number spellings, escapes).
std::optional<std::string_view> spelling_in(std::string_view backup, const Json& value) {
  const auto entry = status_line_entry(backup);
  if (!entry || entry->value != value) return std::nullopt;
  return backup.substr(entry->member.value_begin, entry->member.value_end - entry->member.value_begin);
}

std::string compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A file the hook could not read back is never written: the hook could not be turned off again.
// `refusal` says why the text grew past the bound.
Status within_bound(std::string_view settings_text, const char* refusal = kSettingsTooLarge) {
  if (settings_text.size() > kClaudeSettingsMaxBytes) return fail(ErrorKind::invalid_input, refusal);
  return {};
}

// The hook file's existence is the memory that the hook was set up once; without it the next
// start would turn the hook on again.
Status remember_set_up(const fs::path& data_dir) {
  const fs::path hook_file = data_dir / kHookFileName;
  std::error_code ec;
  if (fs::exists(hook_file, ec)) return {};
  return platform::replace_file(hook_file, compact(Json::object({{"previous", nullptr}})));
}

// The entry the hook replaced, as the status line reads it (hook_backup_entry), or why the rule kept the hook
// file from being read. A file that is missing, or that can't be read at all, keeps no entry.
std::expected<std::optional<Json>, platform::OwnedFileFault> kept_entry(const fs::path& hook_file) {
  auto text = platform::read_owned_file(hook_file, kClaudeSettingsMaxBytes);
  if (text) return hook_backup_entry(*text);
  if (text.error().kind == platform::OwnedFileFault::Kind::unreadable) return std::nullopt;
  return std::unexpected(std::move(text).error());
}

}  // namespace

Json to_json(const ClaudeHookStatus& status) {
  Json out = Json::object({{"detected", status.detected}, {"on", status.on}});
  if (status.blocked) out["blocked"] = *status.blocked;
  return out;
}

std::optional<fs::path> claude_settings_path() {
  return claude_settings_path(discover_roots());
}

std::optional<fs::path> claude_settings_path(const ToolRoots& roots) {
  if (roots.claude_homes.empty()) return std::nullopt;
  return roots.claude_homes.front() / "settings.json";
}

Result<ClaudeSettings> read_claude_settings(const fs::path& settings_path) {
  auto bytes = read_whole_file(settings_path);
  if (!bytes) {
    if (bytes.error().kind == ErrorKind::not_found) return ClaudeSettings{"{}\n", false};
    if (bytes.error().kind == ErrorKind::invalid_input)
      return fail(ErrorKind::invalid_input, kSettingsTooLarge);
    return fail(ErrorKind::io, kSettingsUnreadable);
  }
  if (!parse_object(*bytes)) return fail(ErrorKind::invalid_input, kSettingsInvalid);
  return ClaudeSettings{std::move(*bytes), true};
}

Status save_claude_settings(const fs::path& settings_path, const ClaudeSettings& settings) {
  VIGIL_TRY(within_bound(settings.text));
  // A link the write would not follow says which one it is: the user has a link of theirs to change.
  VIGIL_TRY(platform::write_target(settings_path));
  // The user's file keeps its own mode, as an editor's save would.
  if (!platform::replace_file(settings_path, settings.text, {.mode = std::nullopt}))
    return fail(ErrorKind::io, kSaveFailed);
  return {};
}

bool is_own_status_line(const Json& entry) {
  if (!entry.is_object()) return false;
  const auto command = entry.find("command");
  return command != entry.end() && command->is_string() &&
         command->get_ref<const std::string&>().find(kStatusLineFlag) != std::string::npos;
}

bool claude_hook_on(const fs::path& settings_path) {
  const auto settings = read_claude_settings(settings_path);
  if (!settings) return false;
  const auto entry = status_line_entry(settings->text);
  return entry && is_own_status_line(entry->value);
}

std::string hook_command_line(const fs::path& executable, const fs::path& hook_file) {
  return shell_word(lossy_utf8(executable.string())) + " " + std::string(kStatusLineFlag) + " " +
         shell_word(lossy_utf8(hook_file.string()));
}

std::string hooked_settings_text(std::string_view text, std::string_view command) {
  const JsonLayout layout = detect_json_layout(text);
  const auto old = status_line_entry(text);
  if (old && old->value.is_object()) {
    // Only `type` and `command` change inside the user's own object; its other members stay.
    std::string out = set_json_member(text, old->member.value_begin, "type", Json("command"), layout);
    return set_json_member(out, old->member.value_begin, "command", Json(std::string(command)), layout);
  }
  const Json entry = Json::object({{"type", "command"}, {"command", std::string(command)}});
  return set_json_member(text, json_value_start(text), kStatusLine, entry, layout);
}

std::string unhooked_settings_text(std::string_view text, const std::optional<Json>& kept,
                                   const std::optional<std::string>& backup) {
  const auto current = status_line_entry(text);
  const bool usable_backup = backup && parse_object(*backup);
  if (usable_backup && current && current->value.is_object()) {
    // Nothing else changed since the hook went in, and the copy shows the entry the hook file
    // keeps: the copy is the file as it was, down to the white space of an empty object.
    const auto command = current->value.find("command");
    const auto before = status_line_entry(*backup);
    const bool same_entry = (before ? before->value : Json(nullptr)) == kept.value_or(Json(nullptr));
    if (same_entry && command != current->value.end() && command->is_string() &&
        hooked_settings_text(*backup, command->get_ref<const std::string&>()) == text) {
      return *backup;
    }
  }
  const std::size_t top = json_value_start(text);
  const JsonLayout layout = detect_json_layout(text);
  // A kept null is how the hook file says there was no entry, and also how it keeps a null one:
  // the copy tells the two apart.
  if (usable_backup) {
    if (const auto spelled = spelling_in(*backup, kept.value_or(Json(nullptr)))) {
      return set_json_member_text(text, top, kStatusLine, *spelled, layout);
    }
  }
  if (kept) return set_json_member(text, top, kStatusLine, *kept, layout);
  return remove_json_member(text, top, kStatusLine);
}

Status set_claude_hook_in_settings(const fs::path& settings_path, const fs::path& data_dir,
                                   const fs::path& executable) {
  if (executable.string().find("/AppTranslocation/") != std::string::npos) {
    return fail(ErrorKind::invalid_input, kTranslocated);
  }
  // Before anything is read or written: the entry kept where another user has a hand would be
  // neither run nor put back, and the user's status line would be gone from the settings.
  if (auto why = hook_refusal(data_dir)) return fail(ErrorKind::invalid_input, std::move(*why));
  VIGIL_TRY_ASSIGN(const ClaudeSettings settings, read_claude_settings(settings_path));
  const std::string command = hook_command_line(executable, data_dir / kHookFileName);
  const auto old = status_line_entry(settings.text);
  const std::string hooked = hooked_settings_text(settings.text, command);
  // Before anything is kept of it: a hook that can't go in leaves no trace.
  VIGIL_TRY(within_bound(hooked));

  if (old && is_own_status_line(old->value)) {
    if (old->value["command"] == command) return {};
    // Vigil's entry with an old command line (Vigil or its data moved): the hook file still
    // holds the user's entry from the first install, and no new backup is taken.
    return save_claude_settings(settings_path, {hooked, true});
  }
  // A link the save would refuse is found before anything is kept: the hook file would count the
  // hook as set up, and no later start would turn it on once the user has mended the link.
  VIGIL_TRY(platform::write_target(settings_path));
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) return fail(ErrorKind::io, ec.message());
  const fs::path hook_file = data_dir / kHookFileName;
  const fs::path backup_file = data_dir / kSettingsBackupFileName;
  const bool set_up_before = fs::exists(hook_file, ec);
  const bool backed_up_before = fs::exists(backup_file, ec);
  // The copy may hold secrets of the user's (an `env` block): no more readable than the original.
  if (settings.existed && !platform::replace_file(backup_file, settings.text,
                                                  {.mode = std::nullopt, .mode_of = &settings_path})) {
    return fail(ErrorKind::io, kBackupFailed);
  }
  const Json previous = old ? old->value : Json(nullptr);
  auto saved = platform::replace_file(hook_file, compact(Json::object({{"previous", previous}})));
  if (saved) saved = save_claude_settings(settings_path, {hooked, true});
  if (!saved && !set_up_before) {
    // The hook never went in: it stays never set up, so the next start or the switch tries again.
    fs::remove(hook_file, ec);
    if (!backed_up_before) fs::remove(backup_file, ec);
  }
  return saved;
}

Status remove_claude_hook_from_settings(const fs::path& settings_path, const fs::path& data_dir) {
  VIGIL_TRY_ASSIGN(const ClaudeSettings settings, read_claude_settings(settings_path));
  // Remembered before anything else changes, so a failure here leaves everything as it was.
  VIGIL_TRY(remember_set_up(data_dir));
  const auto current = status_line_entry(settings.text);
  if (!current || !is_own_status_line(current->value)) return {};

  // A kept entry the rule won't read is not the same as none: taking Vigil's entry out would drop
  // the user's status line for good. The copy of the settings is only ever a help.
  const fs::path hook_file = data_dir / kHookFileName;
  const auto kept = kept_entry(hook_file);
  if (!kept) return fail(ErrorKind::invalid_input, unhook_refusal(hook_file, kept.error(), settings_path));
  const std::string text =
      unhooked_settings_text(settings.text, *kept, read_own_file(data_dir / kSettingsBackupFileName));
  // The settings were read within the bound and taking Vigil's entry out only shrinks them: past
  // it, the entry put back is what made them grow.
  VIGIL_TRY(within_bound(text, kRestoreTooLarge));
  return save_claude_settings(settings_path, {text, true});
}

HookPlaces system_hook_places() {
  return {.claude_settings = [] { return claude_settings_path(); },
          .executable = platform::current_executable,
          .refusal = [] { return platform::start_refusal(context::kIdentifier, session_places()); }};
}

ClaudeHook::ClaudeHook(HookPlaces places) : places_(std::move(places)) {}

ClaudeHookStatus ClaudeHook::status_locked(const fs::path& data_dir) const {
  const auto settings = places_.claude_settings();
  if (!settings) return {};
  ClaudeHookStatus status{.detected = true, .on = claude_hook_on(*settings)};
  if (!status.on) {
    status.blocked = hook_refusal(data_dir);
    return status;
  }
  const fs::path hook_file = data_dir / kHookFileName;
  if (const auto kept = kept_entry(hook_file); !kept)
    status.blocked = unhook_refusal(hook_file, kept.error(), *settings);
  return status;
}

ClaudeHookStatus ClaudeHook::status(const fs::path& data_dir) {
  const std::lock_guard lock(mutex_);
  return status_locked(data_dir);
}

std::optional<std::string> ClaudeHook::refused() const {
  return places_.refusal ? places_.refusal() : std::nullopt;
}

Result<ClaudeHookStatus> ClaudeHook::set(const fs::path& data_dir, bool enabled) {
  const std::lock_guard lock(mutex_);
  if (auto why = refused()) return fail(ErrorKind::invalid_input, std::move(*why));
  const auto settings = places_.claude_settings();
  if (!settings) return fail(ErrorKind::not_found, kNoClaudeCode);
  if (enabled) {
    VIGIL_TRY_ASSIGN(const fs::path executable, places_.executable());
    VIGIL_TRY(set_claude_hook_in_settings(*settings, data_dir, executable));
  } else {
    VIGIL_TRY(remove_claude_hook_from_settings(*settings, data_dir));
  }
  return status_locked(data_dir);
}

void ClaudeHook::start_up(const fs::path& data_dir) {
  const std::lock_guard lock(mutex_);
  if (refused()) return;
  const auto settings = places_.claude_settings();
  const auto executable = places_.executable();
  if (!settings || !executable) return;
  std::error_code ec;
  const bool set_up_before = fs::exists(data_dir / kHookFileName, ec);
  if (claude_hook_on(*settings) || !set_up_before) {
    (void)set_claude_hook_in_settings(*settings, data_dir, *executable);
  }
}

}  // namespace vigil::app::local
