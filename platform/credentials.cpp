#include "platform/credentials.hpp"

// The calls by object path below are the ones that tell a locked item from an unlocked one, and that
// never ask the user anything themselves (libsecret marks them as subject to change).
#define SECRET_API_SUBJECT_TO_CHANGE 1
#include <libsecret/secret.h>

#include <algorithm>
#include <vector>

#include "base/utf8.hpp"

namespace vigil::platform {

bool is_keyring_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxKeyringNameBytes || !is_valid_utf8(name)) return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

Result<std::optional<std::string>> CredentialStore::read(const std::string& service,
                                                         const std::string& account, UnlockPrompt prompt) {
  if (!is_keyring_name(service) || !is_keyring_name(account)) {
    return fail(ErrorKind::invalid_input, "a name the system keyring can't hold");
  }
  return read_entry(service, account, prompt);
}

Status CredentialStore::write(const std::string& service, const std::string& account,
                              const std::string& secret) {
  if (!is_keyring_name(service) || !is_keyring_name(account)) {
    return fail(ErrorKind::invalid_input, "a name the system keyring can't hold");
  }
  return write_entry(service, account, secret);
}

Status CredentialStore::remove(const std::string& service, const std::string& account, UnlockPrompt prompt) {
  if (!is_keyring_name(service) || !is_keyring_name(account)) {
    return fail(ErrorKind::invalid_input, "a name the system keyring can't hold");
  }
  return remove_entry(service, account, prompt);
}

namespace {

constexpr std::string_view kUnreachable = "no system keyring is available";
constexpr std::string_view kLocked = "the system keyring is locked";

// One schema per service name, with the two attributes that identify an entry.
SecretSchema schema_for(const std::string& service) {
  SecretSchema schema{};
  schema.name = service.c_str();
  schema.flags = SECRET_SCHEMA_NONE;
  schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
  schema.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
  schema.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
  return schema;
}

// The GError, turned into an error value and freed: the keyring's own "is locked" as locked,
// anything else as a keyring that can't be used.
Error keyring_error(GError* error) {
  const bool locked = error != nullptr && g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED);
  std::string message(locked ? kLocked : kUnreachable);
  if (error != nullptr) {
    message += " (";
    message += error->message;
    message += ")";
    g_error_free(error);
  }
  return Error{locked ? ErrorKind::locked : ErrorKind::io, std::move(message)};
}

Error locked_error() {
  return Error{ErrorKind::locked, std::string(kLocked)};
}

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ServiceRef = std::unique_ptr<SecretService, GObjectUnref>;
using Attributes = std::unique_ptr<GHashTable, HashTableUnref>;
using ValueRef = std::unique_ptr<SecretValue, ValueUnref>;

// The object paths of the items that match, as the service splits them.
struct Found {
  std::vector<std::string> unlocked;
  std::vector<std::string> locked;
};

std::vector<std::string> take_paths(gchar** paths) {
  std::vector<std::string> out;
  for (gchar** p = paths; p != nullptr && *p != nullptr; ++p) out.emplace_back(*p);
  g_strfreev(paths);
  return out;
}

// A null-terminated array of C strings that point into `paths`.
std::vector<const gchar*> path_array(const std::vector<std::string>& paths) {
  std::vector<const gchar*> out;
  out.reserve(paths.size() + 1);
  for (const auto& p : paths) out.push_back(p.c_str());
  out.push_back(nullptr);
  return out;
}

// An entry: the service connection, and the attributes that name it. The libsecret calls made here
// search, read, delete and unlock by object path, so none of them asks the user anything unless
// unlock is called.
class Entry {
 public:
  static Result<Entry> open(const std::string& service, const std::string& account) {
    GError* error = nullptr;
    SecretService* connection = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (connection == nullptr) return std::unexpected(keyring_error(error));
    Entry entry(service, ServiceRef(connection));
    entry.attributes_.reset(secret_attributes_build(&entry.schema_, "service", service.c_str(), "account",
                                                    account.c_str(), nullptr));
    if (!entry.attributes_) return fail(ErrorKind::io, std::string(kUnreachable));
    return entry;
  }

  Result<Found> search() {
    GError* error = nullptr;
    gchar** unlocked = nullptr;
    gchar** locked = nullptr;
    if (!secret_service_search_for_dbus_paths_sync(service_.get(), &schema_, attributes_.get(), nullptr,
                                                   &unlocked, &locked, &error)) {
      g_strfreev(unlocked);
      g_strfreev(locked);
      return std::unexpected(keyring_error(error));
    }
    return Found{take_paths(unlocked), take_paths(locked)};
  }

  // The secret of an unlocked item; none when the item turned out locked after all (locked since the
  // search: the service answers a locked item's secret with nothing).
  Result<std::optional<std::string>> secret(const std::string& path) {
    GError* error = nullptr;
    ValueRef value(
        secret_service_get_secret_for_dbus_path_sync(service_.get(), path.c_str(), nullptr, &error));
    if (error != nullptr) return std::unexpected(keyring_error(error));
    if (!value) return std::optional<std::string>();
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return std::optional<std::string>(std::string(bytes, length));
  }

  Status remove(const std::string& path) {
    GError* error = nullptr;
    if (!secret_service_delete_item_dbus_path_sync(service_.get(), path.c_str(), nullptr, &error)) {
      if (error == nullptr) return std::unexpected(locked_error());
      return std::unexpected(keyring_error(error));
    }
    return {};
  }

  // The keyring's prompt for these items: the paths it unlocked (none when the prompt was dismissed or
  // couldn't be shown).
  Result<std::vector<std::string>> unlock(const std::vector<std::string>& paths) {
    GError* error = nullptr;
    gchar** unlocked = nullptr;
    auto array = path_array(paths);
    secret_service_unlock_dbus_paths_sync(service_.get(), array.data(), nullptr, &unlocked, &error);
    if (error != nullptr) {
      g_strfreev(unlocked);
      return std::unexpected(keyring_error(error));
    }
    return take_paths(unlocked);
  }

 private:
  Entry(const std::string& service, ServiceRef connection)
      : service_name_(std::make_unique<std::string>(service)), service_(std::move(connection)) {
    schema_ = schema_for(*service_name_);
  }

  std::unique_ptr<std::string> service_name_;  // what the schema's name points into
  SecretSchema schema_{};
  ServiceRef service_;
  Attributes attributes_;
};

// The items that stay locked once the prompt, where one is allowed, is over; unlocked ones join
// `found.unlocked`.
Status unlock_if_allowed(Entry& entry, Found& found, UnlockPrompt prompt) {
  if (found.locked.empty() || prompt == UnlockPrompt::never) return {};
  VIGIL_TRY_ASSIGN(const std::vector<std::string> opened, entry.unlock(found.locked));
  for (const std::string& path : opened) {
    if (std::erase(found.locked, path) > 0) found.unlocked.push_back(path);
  }
  return {};
}

class SecretServiceStore final : public CredentialStore {
 private:
  Result<std::optional<std::string>> read_entry(const std::string& service, const std::string& account,
                                                UnlockPrompt prompt) override {
    VIGIL_TRY_ASSIGN(Entry entry, Entry::open(service, account));
    VIGIL_TRY_ASSIGN(Found found, entry.search());
    VIGIL_TRY(unlock_if_allowed(entry, found, prompt));
    for (const std::string& path : found.unlocked) {
      VIGIL_TRY_ASSIGN(auto secret, entry.secret(path));
      if (secret) return secret;
      found.locked.push_back(path);
    }
    // An entry is there, and what it holds can't be known: never "none", which reads as signed out.
    if (!found.locked.empty()) return std::unexpected(locked_error());
    return std::optional<std::string>();
  }

  Status write_entry(const std::string& service, const std::string& account,
                     const std::string& secret) override {
    const SecretSchema schema = schema_for(service);
    GError* error = nullptr;
    const std::string label = service + " (" + account + ")";
    // libsecret asks the user to unlock the collection when it is locked; a prompt that is dismissed
    // or can't be shown leaves it locked, and the keyring then refuses the item.
    const gboolean stored =
        secret_password_store_sync(&schema, SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr,
                                   &error, "service", service.c_str(), "account", account.c_str(), nullptr);
    if (!stored || error != nullptr) return std::unexpected(keyring_error(error));
    return {};
  }

  Status remove_entry(const std::string& service, const std::string& account, UnlockPrompt prompt) override {
    VIGIL_TRY_ASSIGN(Entry entry, Entry::open(service, account));
    VIGIL_TRY_ASSIGN(Found found, entry.search());
    VIGIL_TRY(unlock_if_allowed(entry, found, prompt));
    for (const std::string& path : found.unlocked) VIGIL_TRY(entry.remove(path));
    // A locked item can't be deleted: the secret stays, and the removal is refused.
    if (!found.locked.empty()) return std::unexpected(locked_error());
    return {};
  }
};

}  // namespace

std::unique_ptr<CredentialStore> secret_service_store() {
  return std::make_unique<SecretServiceStore>();
}

bool MemoryCredentialStore::unlocked_for(UnlockPrompt prompt) {
  if (!locked_) return true;
  if (prompt == UnlockPrompt::never) return false;
  ++prompts_;
  if (unlocks_when_asked_) locked_ = false;
  return !locked_;
}

Result<std::optional<std::string>> MemoryCredentialStore::read_entry(const std::string& service,
                                                                     const std::string& account,
                                                                     UnlockPrompt prompt) {
  std::lock_guard lock(mutex_);
  if (unreachable_ || reads_fail_) return fail(ErrorKind::io, std::string(kUnreachable));
  auto it = entries_.find({service, account});
  if (it == entries_.end()) return std::optional<std::string>();
  if (!unlocked_for(prompt)) return std::unexpected(locked_error());
  return std::optional<std::string>(it->second);
}

Status MemoryCredentialStore::write_entry(const std::string& service, const std::string& account,
                                          const std::string& secret) {
  std::function<void(const std::string&, Moment)> watch;
  std::function<WriteFault(const std::string&)> decide;
  {
    std::lock_guard lock(mutex_);
    if (unreachable_) return fail(ErrorKind::io, std::string(kUnreachable));
    if (!unlocked_for(UnlockPrompt::allowed)) return std::unexpected(locked_error());
    watch = write_watch_;
    decide = write_fault_;
  }
  const WriteFault fault = decide ? decide(account) : WriteFault::none;
  if (fault == WriteFault::refused) return fail(ErrorKind::io, std::string(kUnreachable));
  if (watch) watch(account, Moment::before);
  {
    std::lock_guard lock(mutex_);
    entries_[{service, account}] = secret;
  }
  if (watch) watch(account, Moment::after);
  if (fault == WriteFault::answer_lost) return fail(ErrorKind::io, std::string(kUnreachable));
  return {};
}

Status MemoryCredentialStore::remove_entry(const std::string& service, const std::string& account,
                                           UnlockPrompt prompt) {
  std::function<void(const std::string&)> watch;
  {
    std::lock_guard lock(mutex_);
    watch = removal_watch_;
  }
  if (watch) watch(account);
  std::lock_guard lock(mutex_);
  if (unreachable_) return fail(ErrorKind::io, std::string(kUnreachable));
  if (entries_.contains({service, account}) && !unlocked_for(prompt)) return std::unexpected(locked_error());
  entries_.erase({service, account});
  return {};
}

void MemoryCredentialStore::set_locked(bool locked, bool unlocks_when_asked) {
  std::lock_guard lock(mutex_);
  locked_ = locked;
  unlocks_when_asked_ = unlocks_when_asked;
}

int MemoryCredentialStore::prompts() {
  std::lock_guard lock(mutex_);
  return prompts_;
}

void MemoryCredentialStore::watch_removals(std::function<void(const std::string& account)> observer) {
  std::lock_guard lock(mutex_);
  removal_watch_ = std::move(observer);
}

void MemoryCredentialStore::watch_writes(std::function<void(const std::string&, Moment)> observer) {
  std::lock_guard lock(mutex_);
  write_watch_ = std::move(observer);
}

void MemoryCredentialStore::fault_writes(std::function<WriteFault(const std::string&)> decide) {
  std::lock_guard lock(mutex_);
  write_fault_ = std::move(decide);
}

void MemoryCredentialStore::fail_reads(bool failing) {
  std::lock_guard lock(mutex_);
  reads_fail_ = failing;
}

std::optional<std::string> MemoryCredentialStore::peek(const std::string& service,
                                                       const std::string& account) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find({service, account});
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

void MemoryCredentialStore::set_unreachable(bool unreachable) {
  std::lock_guard lock(mutex_);
  unreachable_ = unreachable;
}

}  // namespace vigil::platform
