#include "platform/credentials.hpp"

#include <libsecret/secret.h>

namespace vigil::platform {
namespace {

constexpr std::string_view kUnreachable = "no system keyring is available";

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

// The GError, turned into an error value and freed.
Error keyring_error(GError* error) {
  std::string message(kUnreachable);
  if (error != nullptr) {
    message += " (";
    message += error->message;
    message += ")";
    g_error_free(error);
  }
  return Error{ErrorKind::io, std::move(message)};
}

class SecretServiceStore final : public CredentialStore {
 public:
  Result<std::optional<std::string>> read(const std::string& service, const std::string& account) override {
    const SecretSchema schema = schema_for(service);
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(&schema, nullptr, &error, "service", service.c_str(),
                                                "account", account.c_str(), nullptr);
    if (error != nullptr) return std::unexpected(keyring_error(error));
    if (secret == nullptr) return std::optional<std::string>();
    std::string out(secret);
    secret_password_free(secret);  // wipes the copy the library held
    return std::optional<std::string>(std::move(out));
  }

  Status write(const std::string& service, const std::string& account, const std::string& secret) override {
    const SecretSchema schema = schema_for(service);
    GError* error = nullptr;
    const std::string label = service + " (" + account + ")";
    const gboolean stored =
        secret_password_store_sync(&schema, SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr,
                                   &error, "service", service.c_str(), "account", account.c_str(), nullptr);
    if (!stored || error != nullptr) return std::unexpected(keyring_error(error));
    return {};
  }

  Status remove(const std::string& service, const std::string& account) override {
    const SecretSchema schema = schema_for(service);
    GError* error = nullptr;
    // False without an error means there was nothing to delete.
    secret_password_clear_sync(&schema, nullptr, &error, "service", service.c_str(), "account",
                               account.c_str(), nullptr);
    if (error != nullptr) return std::unexpected(keyring_error(error));
    return {};
  }
};

}  // namespace

std::unique_ptr<CredentialStore> secret_service_store() {
  return std::make_unique<SecretServiceStore>();
}

Result<std::optional<std::string>> MemoryCredentialStore::read(const std::string& service,
                                                               const std::string& account) {
  std::lock_guard lock(mutex_);
  if (unreachable_ || reads_fail_) return fail(ErrorKind::io, std::string(kUnreachable));
  auto it = entries_.find({service, account});
  if (it == entries_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

Status MemoryCredentialStore::write(const std::string& service, const std::string& account,
                                    const std::string& secret) {
  std::function<void(const std::string&, Moment)> watch;
  std::function<WriteFault(const std::string&)> decide;
  {
    std::lock_guard lock(mutex_);
    if (unreachable_) return fail(ErrorKind::io, std::string(kUnreachable));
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

Status MemoryCredentialStore::remove(const std::string& service, const std::string& account) {
  std::function<void(const std::string&)> watch;
  {
    std::lock_guard lock(mutex_);
    if (unreachable_) return fail(ErrorKind::io, std::string(kUnreachable));
    watch = removal_watch_;
  }
  if (watch) watch(account);
  std::lock_guard lock(mutex_);
  entries_.erase({service, account});
  return {};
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
