#include "app/sync/settings.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "app/sync/data_folder.hpp"
#include "app/sync/kept_file.hpp"
#include "base/json_parse.hpp"
#include "base/sha256.hpp"
#include "platform/credentials.hpp"
#include "platform/file_replace.hpp"
#include "platform/small_file.hpp"

namespace vigil::app {
namespace {

using nlohmann::json;

// nlohmann keeps the last of two equal keys; the record treats a repeated key as an error.
class DuplicateKeyCheck : public nlohmann::json_sax<json> {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    keys_.emplace_back();
    return true;
  }
  bool key(string_t& k) override { return keys_.back().insert(k).second; }
  bool end_object() override {
    keys_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  std::vector<std::set<std::string>> keys_;
};

struct Invalid {};

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string text_of(const json& v) {
  if (!v.is_string()) throw Invalid{};
  return v.get<std::string>();
}

std::optional<std::string> optional_text_of(const json& v) {
  if (v.is_null()) return std::nullopt;
  return text_of(v);
}

bool bool_of(const json& v) {
  if (!v.is_boolean()) throw Invalid{};
  return v.get<bool>();
}

std::uint32_t u32_of(const json& v) {
  if (!v.is_number_unsigned() || v.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
    throw Invalid{};
  return static_cast<std::uint32_t>(v.get<std::uint64_t>());
}

std::optional<std::int64_t> optional_i64_of(const json& v) {
  if (v.is_null()) return std::nullopt;
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      throw Invalid{};
    return static_cast<std::int64_t>(v.get<std::uint64_t>());
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  throw Invalid{};
}

// A device id the keyring reads as itself; anything else can't be this record's sign-in.
std::optional<std::string> device_of(const json& v) {
  auto device = optional_text_of(v);
  if (device && !platform::is_keyring_name(*device)) throw Invalid{};
  return device;
}

// The devices listed, each once, without those no keyring entry can have as its name; the newest
// kMaxKeyringEntriesToRemove.
std::vector<std::string> listed_devices_of(const json& v) {
  if (!v.is_array()) throw Invalid{};
  Settings listed;
  for (const json& item : v) list_entry_to_remove(listed, text_of(item));
  return std::move(listed.keyring_entries_to_remove);
}

std::optional<Account> account_of(const json& v) {
  if (v.is_null()) return std::nullopt;
  std::optional<std::string> email, workspace_id, workspace_name;
  Account a;
  if (v.is_object()) {
    for (const auto& [key, value] : v.items()) {
      if (key == "email")
        email = text_of(value);
      else if (key == "name")
        a.name = optional_text_of(value);
      else if (key == "workspace_id")
        workspace_id = text_of(value);
      else if (key == "workspace_name")
        workspace_name = text_of(value);
    }
  } else if (v.is_array() && v.size() == 4) {
    email = text_of(v[0]);
    a.name = optional_text_of(v[1]);
    workspace_id = text_of(v[2]);
    workspace_name = text_of(v[3]);
  } else {
    throw Invalid{};
  }
  if (!email || !workspace_id || !workspace_name) throw Invalid{};
  a.email = std::move(*email);
  a.workspace_id = std::move(*workspace_id);
  a.workspace_name = std::move(*workspace_name);
  return a;
}

constexpr std::string_view kKeys[] = {"device_id",
                                      "account",
                                      "dashboard_url",
                                      "ingest_url",
                                      "paused",
                                      "consent_given",
                                      "theme",
                                      "autostart_initialized",
                                      "lookback_days",
                                      "last_sync_at",
                                      "auto_update",
                                      "sent_device",
                                      "sent_token_fingerprint",
                                      "keyring_entries_to_remove",
                                      "device_token_fingerprint"};

void set_field(Settings& s, std::size_t index, const json& v) {
  switch (index) {
    case 0:
      s.device_id = device_of(v);
      break;
    case 1:
      s.account = account_of(v);
      break;
    case 2:
      s.dashboard_url = text_of(v);
      break;
    case 3:
      s.ingest_url = text_of(v);
      break;
    case 4:
      s.paused = bool_of(v);
      break;
    case 5:
      s.consent_given = bool_of(v);
      break;
    case 6:
      s.theme = text_of(v);
      break;
    case 7:
      s.autostart_initialized = bool_of(v);
      break;
    case 8:
      s.lookback_days = u32_of(v);
      break;
    case 9:
      s.last_sync_at = optional_i64_of(v);
      break;
    case 10:
      s.auto_update = bool_of(v);
      break;
    case 11:
      s.sent_device = optional_text_of(v);
      break;
    case 12:
      s.sent_token_fingerprint = optional_text_of(v);
      break;
    case 13:
      s.keyring_entries_to_remove = listed_devices_of(v);
      break;
    case 14:
      s.device_token_fingerprint = optional_text_of(v);
      break;
    default:
      throw Invalid{};
  }
}

}  // namespace

Settings default_settings() {
  return Settings{};
}

std::optional<Settings> parse_settings(std::string_view text) {
  // Only the one at the very start: the parser would skip another, or one after white space.
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  if (text.starts_with(kByteOrderMark)) return std::nullopt;
  if (json_text_fault(text)) return std::nullopt;
  DuplicateKeyCheck check;
  if (!json::sax_parse(text, &check)) return std::nullopt;
  auto parsed = parse_json_as<json>(text);
  if (!parsed) return std::nullopt;
  json value = *std::move(parsed);
  Settings s = default_settings();
  try {
    if (value.is_object()) {
      for (const auto& [key, v] : value.items()) {
        for (std::size_t i = 0; i < std::size(kKeys); ++i) {
          if (key == kKeys[i]) set_field(s, i, v);
        }
      }
    } else if (value.is_array() && value.size() <= std::size(kKeys)) {
      for (std::size_t i = 0; i < value.size(); ++i) set_field(s, i, value[i]);
    } else {
      return std::nullopt;
    }
  } catch (const Invalid&) {
    return std::nullopt;
  }
  return s;
}

Json account_json(const Account& account) {
  Json a = Json::object();
  a["email"] = account.email;
  a["name"] = account.name ? Json(*account.name) : Json(nullptr);
  a["workspace_id"] = account.workspace_id;
  a["workspace_name"] = account.workspace_name;
  return a;
}

std::string render_settings(const Settings& s) {
  auto opt = [](const auto& v) -> Json { return v ? Json(*v) : Json(nullptr); };
  Json j = Json::object();
  j["device_id"] = opt(s.device_id);
  j["account"] = s.account ? account_json(*s.account) : Json(nullptr);
  j["dashboard_url"] = s.dashboard_url;
  j["ingest_url"] = s.ingest_url;
  j["paused"] = s.paused;
  j["consent_given"] = s.consent_given;
  j["theme"] = s.theme;
  j["autostart_initialized"] = s.autostart_initialized;
  j["lookback_days"] = s.lookback_days;
  j["last_sync_at"] = opt(s.last_sync_at);
  j["auto_update"] = s.auto_update;
  j["sent_device"] = opt(s.sent_device);
  j["sent_token_fingerprint"] = opt(s.sent_token_fingerprint);
  j["keyring_entries_to_remove"] = s.keyring_entries_to_remove;
  j["device_token_fingerprint"] = opt(s.device_token_fingerprint);
  return j.dump(2, ' ', false, Json::error_handler_t::replace);
}

namespace {

void log_line(const std::function<void(std::string_view)>& log, const std::string& line) {
  if (log) log(line);
}

// The defaults may replace settings.json only once what it held is kept: else the device, the
// account and the consent would exist nowhere any more. So the start stops and says so. `what`
// says what is wrong with the file ("could not be read (...)"); `keep_error` names the file that
// failed, which may be any of the kept names, or the new copy written first.
Error not_kept(const std::filesystem::path& dir, std::string_view what, std::string_view keep_error) {
  return Error{ErrorKind::io,
               fmt::format("{} {} {}, and it couldn't be kept beside it ({}): move it out of the way and "
                           "start Vigil again.",
                           kSettingsUse.lead, (dir / kSettingsFile).string(), what, keep_error)};
}

// Bytes that can be read are copied, so that the copy is the user's alone whoever owned the file.
Status keep_settings_text(const std::filesystem::path& dir, std::string_view text,
                          const std::function<void(std::string_view)>& log) {
  auto kept = keep_bytes(dir, kSettingsKeptFile, text);
  if (!kept) return std::unexpected(not_kept(dir, "is not a record Vigil can use", kept.error().message));
  log_line(log,
           "settings.json could not be used: its text is kept in " + *kept + " and the defaults replace it");
  return {};
}

// A file the disk fails to read, or one too large to read, keeps its place on it under a kept
// name, with whatever of it can still be recovered.
Status keep_settings_file(const std::filesystem::path& dir, const std::string& what,
                          const std::function<void(std::string_view)>& log) {
  auto kept = keep_by_moving(dir, kSettingsFile, kSettingsKeptFile);
  if (!kept) return std::unexpected(not_kept(dir, what, kept.error().message));
  log_line(log, "settings.json " + what + ": it is kept as " + *kept + " and the defaults replace it");
  return {};
}

// Whether anything at all can be seen at `path`: a name in a folder this user can't search can't.
bool in_sight(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

Result<Settings> load_settings(const std::filesystem::path& dir,
                               const std::function<void(std::string_view)>& log) {
  using Fault = platform::FileFault::Kind;
  const auto path = dir / kSettingsFile;
  auto read = platform::read_small_file(path, kSettingsMaxBytes);
  if (!read) {
    const platform::FileFault& fault = read.error();
    switch (fault.kind) {
      case Fault::missing:
        return default_settings();
      case Fault::refused: {
        if (!in_sight(path)) return default_settings();
        // The user's record, which the defaults must not replace.
        const std::string why = path.string() + ": " + std::strerror(fault.error);
        return fail(ErrorKind::io,
                    data_folder_failure(kSettingsUse, dir, inspect_data_folder(dir, {kSettingsFile}), why));
      }
      case Fault::not_a_file:
        // A folder of that name is left to the write of the defaults to fail on.
        if (fault.type == platform::FileKind::folder) return default_settings();
        return fail(ErrorKind::io,
                    fmt::format("{} {} is {}, where Vigil keeps its settings: move it out of the way "
                                "and start Vigil again.",
                                kSettingsUse.lead, path.string(), platform::file_kind_phrase(fault.type)));
      case Fault::transient: {
        // Nothing is known to be wrong with the file: the user's record, which a later start reads.
        const bool short_of_room =
            fault.error == EMFILE || fault.error == ENFILE || fault.error == ENOMEM || fault.error == EAGAIN;
        return fail(ErrorKind::io,
                    fmt::format("{} The system couldn't read {} just now ({}), and it is left as it is: "
                                "start Vigil again{}.",
                                kSettingsUse.lead, path.string(), std::strerror(fault.error),
                                short_of_room ? ", after closing some programs if this happens again"
                                              : ", and if this happens again, check that the disk or network "
                                                "share it is on can be reached"));
      }
      case Fault::unreadable:
        VIGIL_TRY(keep_settings_file(
            dir, std::string("could not be read (") + std::strerror(fault.error) + ")", log));
        return default_settings();
      case Fault::too_large:
        VIGIL_TRY(keep_settings_file(
            dir, fmt::format("holds {} bytes, more than Vigil's settings ever do", fault.size), log));
        return default_settings();
    }
  }
  if (auto settings = parse_settings(*read)) return *settings;
  if (!read->empty()) VIGIL_TRY(keep_settings_text(dir, *read, log));
  return default_settings();
}

Settings read_settings(const std::filesystem::path& dir) {
  const auto read = platform::read_small_file(dir / kSettingsFile, kSettingsMaxBytes);
  if (!read) return default_settings();
  return parse_settings(*read).value_or(default_settings());
}

Status write_settings(const Settings& settings, const std::filesystem::path& dir) {
  const std::string text = render_settings(settings);
  if (text.size() > kSettingsMaxBytes) {
    return fail(ErrorKind::invalid_input,
                fmt::format("the settings would take {} bytes, more than Vigil reads back", text.size()));
  }
  // The record names the signed-in person: private to the user, as every file of Vigil's.
  return platform::replace_file(dir / kSettingsFile, text);
}

std::string token_fingerprint(std::string_view token) {
  // The prefix keeps this name of a token apart from any other digest of it.
  std::string input("vigil store reset token\n");
  input.append(token);
  return sha256_hex(input);
}

bool store_reset_for(const Settings& s, std::string_view token) {
  return s.device_id && s.sent_device == s.device_id && s.sent_token_fingerprint == token_fingerprint(token);
}

bool start_needs_store_reset(const Settings& s, const std::optional<std::string>& keyring_token) {
  if (!s.device_id) return false;
  return keyring_token ? !store_reset_for(s, *keyring_token) : s.sent_device != s.device_id;
}

void record_sign_in_device(Settings& s, std::string device_id, std::string_view token) {
  s.device_id = std::move(device_id);
  s.device_token_fingerprint = token_fingerprint(token);
  // A version before the token was named reads only the device.
  s.sent_device.reset();
  s.sent_token_fingerprint.reset();
}

std::optional<std::string> recorded_token_fingerprint(const Settings& s) {
  if (!s.device_id) return std::nullopt;
  if (s.device_token_fingerprint) return s.device_token_fingerprint;
  return s.sent_device == s.device_id ? s.sent_token_fingerprint : std::nullopt;
}

bool list_entry_to_remove(Settings& s, const std::string& device) {
  auto& listed = s.keyring_entries_to_remove;
  if (!platform::is_keyring_name(device) || std::find(listed.begin(), listed.end(), device) != listed.end()) {
    return false;
  }
  if (listed.size() >= kMaxKeyringEntriesToRemove) {
    listed.erase(listed.begin(), listed.end() - static_cast<std::ptrdiff_t>(kMaxKeyringEntriesToRemove - 1));
  }
  listed.push_back(device);
  return true;
}

void record_store_reset(Settings& s, const std::optional<std::string>& token) {
  s.sent_device = s.device_id;
  s.sent_token_fingerprint = token ? std::optional(token_fingerprint(*token)) : std::nullopt;
  s.last_sync_at.reset();
}

SettingsStore::SettingsStore(std::filesystem::path dir, Settings initial)
    : dir_(std::move(dir)), held_(Held{std::move(initial), std::nullopt, {}}) {}

Status SettingsStore::save() {
  return held_.with([&](Held& held) -> Status {
    auto written = write_settings(held.settings, dir_);
    if (written) {
      held.sign_out.reset();
    } else if (held.sign_out) {
      held.sign_out->settings_error = written.error().message;
    }
    return written;
  });
}

std::optional<std::string> SettingsStore::take_device() {
  return held_.with([](Held& held) {
    const bool token_named = recorded_token_fingerprint(held.settings).has_value();
    auto device = std::exchange(held.settings.device_id, std::nullopt);
    held.settings.device_token_fingerprint.reset();
    if (device) {
      held.sign_out = UnrecordedSignOut{
          *device, {}, {}, held.settings.account ? held.settings.account->email : "", token_named, {}, false};
    }
    return device;
  });
}

EntryRemoval SettingsStore::entry_removal(const std::string& device, const Status& removed) {
  return held_.with([&](Held& held) {
    EntryRemoval outcome;
    const bool of_sign_out = held.sign_out && held.sign_out->device_id == device;
    std::erase_if(held.refused, [&](const auto& r) { return r.first == device; });
    if (removed) {
      if (of_sign_out) {
        held.sign_out.reset();
        outcome.sign_out_recorded = true;
      }
      outcome.unlisted = std::erase(held.settings.keyring_entries_to_remove, device) > 0;
      return outcome;
    }
    if (of_sign_out) held.sign_out->keyring_error = removed.error().message;
    list_entry_to_remove(held.settings, device);
    held.refused.emplace_back(device, removed.error());
    return outcome;
  });
}

bool SettingsStore::entry_holds_failed_sign_in(const std::string& device, const std::string& email,
                                               bool surely_written) {
  return held_.with([&](Held& held) {
    if (!held.sign_out || held.sign_out->device_id != device) return false;
    UnrecordedSignOut& sign_out = *held.sign_out;
    // A start takes only the token the record names: the failed sign-in's, wherever it stays, signs
    // nobody in.
    if (sign_out.token_named) return false;
    if (surely_written) {
      // The same account signed in again: a start would sign that person back in, as before.
      sign_out.entry_account =
          email == sign_out.account_email ? std::nullopt : std::optional<std::string>(email);
      sign_out.entry_account_unknown = false;
    } else if (email != sign_out.account_email || sign_out.entry_account || sign_out.entry_account_unknown) {
      // (Unless every token it may hold is the signed-out account's: a start would sign that person
      // back in all the same.)
      sign_out.entry_account = email;
      sign_out.entry_account_unknown = true;
    }
    return true;
  });
}

std::optional<Error> SettingsStore::kept_error(const Held& held) {
  const auto& listed = held.settings.keyring_entries_to_remove;
  // The latest refusal first: the keyring's reason now.
  for (auto r = held.refused.rbegin(); r != held.refused.rend(); ++r) {
    if (std::find(listed.begin(), listed.end(), r->first) != listed.end()) return r->second;
  }
  return std::nullopt;
}

}  // namespace vigil::app
