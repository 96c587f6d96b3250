#include "app/sync/settings.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "app/sync/data_folder.hpp"
#include "base/json_parse.hpp"
#include "base/sha256.hpp"
#include "platform/file_replace.hpp"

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

constexpr std::string_view kKeys[] = {
    "device_id",     "account",     "dashboard_url",         "ingest_url",    "paused",
    "consent_given", "theme",       "autostart_initialized", "lookback_days", "last_sync_at",
    "auto_update",   "sent_device", "sent_token_fingerprint"};

void set_field(Settings& s, std::size_t index, const json& v) {
  switch (index) {
    case 0:
      s.device_id = optional_text_of(v);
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
  return j.dump(2, ' ', false, Json::error_handler_t::replace);
}

namespace {

// What settings.json turned out to be.
struct SettingsBytes {
  enum class Found {
    nothing,     // missing, out of sight in a folder this user can't search, or a folder
    refused,     // there, but kept from this user by its owner or mode
    unreadable,  // there, but the disk fails to hand it over (EIO, ...)
    not_a_file,  // a named pipe, a socket or a device: never opened for long, never waited on
    too_large,   // larger than any record Vigil writes: left unread
    text,
  };
  Found found = Found::nothing;
  int error = 0;            // for refused and unreadable
  mode_t type = 0;          // for not_a_file
  std::uintmax_t size = 0;  // for too_large
  std::string text{};
};

SettingsBytes read_settings_bytes(const std::filesystem::path& path) {
  using Found = SettingsBytes::Found;
  // Not blocking: a named pipe in the file's place would hold the start until something wrote to it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    struct stat st {};
    if (err == ENOENT || ::lstat(path.c_str(), &st) != 0) return {.found = Found::nothing};
    if (err == ENXIO) return {.found = Found::not_a_file, .type = static_cast<mode_t>(st.st_mode & S_IFMT)};
    return {.found = (err == EACCES || err == EPERM) ? Found::refused : Found::unreadable, .error = err};
  }
  SettingsBytes read{.found = Found::text};
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    read = {.found = Found::unreadable, .error = errno};
  } else if (S_ISDIR(st.st_mode)) {
    read = {.found = Found::nothing};
  } else if (!S_ISREG(st.st_mode)) {
    read = {.found = Found::not_a_file, .type = static_cast<mode_t>(st.st_mode & S_IFMT)};
  } else if (static_cast<std::uintmax_t>(st.st_size) > kSettingsMaxBytes) {
    read = {.found = Found::too_large, .size = static_cast<std::uintmax_t>(st.st_size)};
  } else {
    // One byte past the bound tells a file that grew while it was read.
    std::array<char, 4096> chunk{};
    ssize_t n = 0;
    while (read.text.size() <= kSettingsMaxBytes &&
           ((n = ::read(fd, chunk.data(), chunk.size())) > 0 || (n < 0 && errno == EINTR))) {
      if (n > 0) read.text.append(chunk.data(), static_cast<std::size_t>(n));
    }
    if (n < 0) {
      read = {.found = Found::unreadable, .error = errno};
    } else if (read.text.size() > kSettingsMaxBytes) {
      read = {.found = Found::too_large, .size = read.text.size()};
    }
  }
  ::close(fd);
  return read;
}

void log_line(const std::function<void(std::string_view)>& log, const std::string& line) {
  if (log) log(line);
}

std::string_view kind_of_file(mode_t type) {
  switch (type) {
    case S_IFIFO:
      return "a named pipe";
    case S_IFSOCK:
      return "a socket";
    case S_IFCHR:
    case S_IFBLK:
      return "a device";
    default:
      return "not a plain file";
  }
}

// The defaults may replace settings.json only once what it held is kept: else the device, the
// account and the consent would exist nowhere any more. So the start stops and says so. `what`
// says what is wrong with the file ("could not be read (...)").
Error not_kept(const std::filesystem::path& dir, std::string_view what, std::string_view keep_error) {
  return Error{ErrorKind::io,
               fmt::format("{} {} {}, and it couldn't be kept as {} ({}): move it out of the way and start "
                           "Vigil again.",
                           kSettingsUse.lead, (dir / kSettingsFile).string(), what,
                           (dir / kSettingsKeptFile).string(), keep_error)};
}

// Bytes that can be read are copied, so that the copy is the user's alone whoever owned the file.
Status keep_settings_text(const std::filesystem::path& dir, std::string_view text,
                          const std::function<void(std::string_view)>& log) {
  if (auto kept = platform::replace_file(dir / kSettingsKeptFile, text); !kept)
    return std::unexpected(not_kept(dir, "is not a record Vigil can use", kept.error().message));
  log_line(
      log,
      "settings.json could not be used: its text is kept in settings.json.bad and the defaults replace it");
  return {};
}

// A file the disk fails to read, or one too large to read, keeps its place on it under the other
// name, with whatever of it can still be recovered.
Status keep_settings_file(const std::filesystem::path& dir, const std::string& what,
                          const std::function<void(std::string_view)>& log) {
  const auto file = dir / kSettingsFile;
  const auto kept = dir / kSettingsKeptFile;
  if (::rename(file.c_str(), kept.c_str()) != 0)
    return std::unexpected(not_kept(dir, what, std::strerror(errno)));
  struct stat st {};
  if (::lstat(kept.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
    ::chmod(kept.c_str(), S_IRUSR | S_IWUSR);
  log_line(log, "settings.json " + what + ": it is kept as settings.json.bad and the defaults replace it");
  return {};
}

}  // namespace

Result<Settings> load_settings(const std::filesystem::path& dir,
                               const std::function<void(std::string_view)>& log) {
  using Found = SettingsBytes::Found;
  const auto path = dir / kSettingsFile;
  SettingsBytes read = read_settings_bytes(path);
  switch (read.found) {
    case Found::nothing:
      return default_settings();
    case Found::refused: {
      // The user's record, which the defaults must not replace.
      const std::string why = path.string() + ": " + std::strerror(read.error);
      return fail(ErrorKind::io,
                  data_folder_failure(kSettingsUse, dir, inspect_data_folder(dir, {kSettingsFile}), why));
    }
    case Found::not_a_file:
      return fail(ErrorKind::io,
                  fmt::format("{} {} is {}, where Vigil keeps its settings: move it out of the way "
                              "and start Vigil again.",
                              kSettingsUse.lead, path.string(), kind_of_file(read.type)));
    case Found::unreadable:
      VIGIL_TRY(
          keep_settings_file(dir, std::string("could not be read (") + std::strerror(read.error) + ")", log));
      return default_settings();
    case Found::too_large:
      VIGIL_TRY(keep_settings_file(
          dir, fmt::format("holds {} bytes, more than Vigil's settings ever do", read.size), log));
      return default_settings();
    case Found::text:
      break;
  }
  if (auto settings = parse_settings(read.text)) return *settings;
  if (!read.text.empty()) VIGIL_TRY(keep_settings_text(dir, read.text, log));
  return default_settings();
}

Settings read_settings(const std::filesystem::path& dir) {
  const SettingsBytes read = read_settings_bytes(dir / kSettingsFile);
  if (read.found != SettingsBytes::Found::text) return default_settings();
  return parse_settings(read.text).value_or(default_settings());
}

Status write_settings(const Settings& settings, const std::filesystem::path& dir) {
  // The record names the signed-in person: private to the user, as every file of Vigil's.
  return platform::replace_file(dir / kSettingsFile, render_settings(settings));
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

bool store_reset_due(const Settings& s, const std::optional<std::string>& token) {
  if (!s.device_id) return false;
  return token ? !store_reset_for(s, *token) : s.sent_device != s.device_id;
}

void record_sign_in_device(Settings& s, std::string device_id) {
  s.device_id = std::move(device_id);
  // A version before the token was named reads only the device.
  s.sent_device.reset();
  s.sent_token_fingerprint.reset();
}

void record_store_reset(Settings& s, const std::optional<std::string>& token) {
  s.sent_device = s.device_id;
  s.sent_token_fingerprint = token ? std::optional(token_fingerprint(*token)) : std::nullopt;
  s.last_sync_at.reset();
}

SettingsStore::SettingsStore(std::filesystem::path dir, Settings initial)
    : dir_(std::move(dir)), settings_(std::move(initial)) {}

void SettingsStore::save() {
  settings_.with([&](const Settings& s) { [[maybe_unused]] auto written = write_settings(s, dir_); });
}

}  // namespace vigil::app
