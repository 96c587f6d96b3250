#include "platform/credentials.hpp"

// The calls by object path below are the ones that tell a locked item from an unlocked one, and that
// never ask the user anything themselves (libsecret marks them as subject to change).
#define SECRET_API_SUBJECT_TO_CHANGE 1
#include <glib-unix.h>
#include <libsecret/secret.h>
#include <poll.h>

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

Result<KeyringItems> CredentialStore::read(const std::string& service, const std::string& account,
                                           UnlockPrompt prompt) {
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

Status CredentialStore::remove(const std::string& service, const std::string& account, UnlockPrompt prompt,
                               const KeepSecret& keep) {
  if (!is_keyring_name(service) || !is_keyring_name(account)) {
    return fail(ErrorKind::invalid_input, "a name the system keyring can't hold");
  }
  return remove_entry(service, account, prompt, keep);
}

namespace {

constexpr std::string_view kUnreachable = "no system keyring is available";
constexpr std::string_view kLocked = "the system keyring is locked";
constexpr std::string_view kQuitting =
    "Vigil was asked to quit while the keyring's prompt to unlock was open";
constexpr std::string_view kQuittingWrite = "Vigil was asked to quit while it waited for the keyring";

// The schema of a service's entries: two attributes that name an entry, and the schema's own name,
// which the keyring stores with each item ("xdg:schema"). A search must not ask for that name: a
// collection still locked since its keyring started (GNOME Keyring after a login that didn't unlock
// it) shows each item's attributes only hashed and names a generic schema for all of them, so such a
// search finds nothing there, and a locked entry would pass for a missing one.
SecretSchema schema_for(const std::string& service, SecretSchemaFlags flags) {
  SecretSchema schema{};
  schema.name = service.c_str();
  schema.flags = flags;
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

Error quit_error(std::string_view why = kQuitting) {
  return Error{ErrorKind::cancelled, std::string(why)};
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
using ItemRef = std::unique_ptr<SecretItem, GObjectUnref>;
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

bool is_readable(int fd) {
  if (fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

// A main context of the calling thread's own while it lives: the asynchronous calls started meanwhile
// answer in it, and only while it is turned.
class OwnContext {
 public:
  OwnContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
  ~OwnContext() {
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  OwnContext(const OwnContext&) = delete;
  OwnContext& operator=(const OwnContext&) = delete;

  GMainContext* get() const { return context_; }

 private:
  GMainContext* context_;
};

// Notes, as the context turns, that the descriptor has become readable (never, for none).
class ReadableWatch {
 public:
  ReadableWatch(GMainContext* context, int fd) {
    if (fd < 0) return;
    source_ = g_unix_fd_source_new(fd, G_IO_IN);
    g_source_set_callback(source_, G_SOURCE_FUNC(on_readable), &readable_, nullptr);
    g_source_attach(source_, context);
  }
  ~ReadableWatch() {
    if (source_ == nullptr) return;
    g_source_destroy(source_);
    g_source_unref(source_);
  }
  ReadableWatch(const ReadableWatch&) = delete;
  ReadableWatch& operator=(const ReadableWatch&) = delete;

  bool readable() const { return readable_; }

 private:
  static gboolean on_readable(gint, GIOCondition, gpointer data) {
    *static_cast<bool*>(data) = true;
    return G_SOURCE_REMOVE;
  }

  GSource* source_ = nullptr;
  bool readable_ = false;
};

// Where the answer of an asynchronous call lands, with what the call reads until it answers. Once
// nobody waits for it any more, its callback, if it ever runs, frees it.
struct AsyncAnswer {
  GAsyncResult* result = nullptr;
  bool abandoned = false;
  std::string service;  // what a write's schema points into
  SecretSchema schema{};
};

void on_answered(GObject*, GAsyncResult* result, gpointer data) {
  auto* answer = static_cast<AsyncAnswer*>(data);
  if (answer->abandoned) {
    delete answer;
    return;
  }
  answer->result = G_ASYNC_RESULT(g_object_ref(result));
}

// Turns `context` until `answer` has its result, or `quit` turns readable: then the answer is
// abandoned (its callback frees it) and the wait ends as cancelled. Otherwise the answer is the
// caller's again, with its result.
Status await_answer(const OwnContext& context, AsyncAnswer* answer, int quit, std::string_view why) {
  const ReadableWatch quit_came(context.get(), quit);
  while (answer->result == nullptr && !quit_came.readable()) g_main_context_iteration(context.get(), TRUE);
  if (answer->result == nullptr) {
    answer->abandoned = true;
    return std::unexpected(quit_error(why));
  }
  return {};
}

// Whose an unlocked item is, by its attributes; or that it is locked, and they can't be seen.
enum class Holder { vigil, another_program, locked };

// An entry: the service connection, and the attributes that name it. The libsecret calls made here
// search, read, delete and unlock by object path, so none of them asks the user anything unless
// unlock is called.
class Entry {
 public:
  static Result<Entry> open(const std::string& service, const std::string& account) {
    GError* error = nullptr;
    SecretService* connection = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (connection == nullptr) return std::unexpected(keyring_error(error));
    Entry entry(service, account, ServiceRef(connection));
    entry.attributes_.reset(secret_attributes_build(&entry.schema_, "service", service.c_str(), "account",
                                                    account.c_str(), nullptr));
    if (!entry.attributes_) return fail(ErrorKind::io, std::string(kUnreachable));
    return entry;
  }

  // The items of every collection whose service and account are the entry's, whatever schema they
  // name: another program's among them, which only their attributes tell apart (holder).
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

  // An item is Vigil's entry when its attributes are exactly the ones Vigil stores: its schema's name,
  // the service and the account. One that merely shares the service and account is another
  // program's, never to be read or deleted. A locked item shows its attributes hashed, if at all.
  Result<Holder> holder(const std::string& path) {
    GError* error = nullptr;
    ItemRef item(
        secret_item_new_for_dbus_path_sync(service_.get(), path.c_str(), SECRET_ITEM_NONE, nullptr, &error));
    if (!item) return std::unexpected(keyring_error(error));
    if (secret_item_get_locked(item.get())) return Holder::locked;
    const Attributes attributes(secret_item_get_attributes(item.get()));
    const auto holds = [&](const char* name, const std::string& value) {
      const auto* held = static_cast<const gchar*>(g_hash_table_lookup(attributes.get(), name));
      return held != nullptr && value == held;
    };
    const bool vigil = attributes && g_hash_table_size(attributes.get()) == 3 &&
                       holds("xdg:schema", *service_name_) && holds("service", *service_name_) &&
                       holds("account", account_);
    return vigil ? Holder::vigil : Holder::another_program;
  }

  // The secret of an unlocked item; none when the item turned out locked after all (locked since the
  // search: the service answers a locked item's secret with nothing, or says it is locked).
  Result<std::optional<std::string>> secret(const std::string& path) {
    GError* error = nullptr;
    ValueRef value(
        secret_service_get_secret_for_dbus_path_sync(service_.get(), path.c_str(), nullptr, &error));
    if (error != nullptr && g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) {
      g_error_free(error);
      return std::optional<std::string>();
    }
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
  // couldn't be shown). Once `quit` is readable the wait ends, as cancelled, with the prompt still
  // open: the keyring takes it down when this process's connection ends. It is not dismissed from
  // here: GNOME Keyring aborts when a prompt is dismissed while its prompter is still asking, and
  // libsecret may then never answer.
  Result<std::vector<std::string>> unlock(const std::vector<std::string>& paths, int quit) {
    if (is_readable(quit)) return std::unexpected(quit_error());
    const OwnContext context;
    auto array = path_array(paths);
    auto* answer = new AsyncAnswer;
    secret_service_unlock_dbus_paths(service_.get(), array.data(), nullptr, on_answered, answer);
    VIGIL_TRY(await_answer(context, answer, quit, kQuitting));
    const std::unique_ptr<AsyncAnswer> answered(answer);
    const std::unique_ptr<GAsyncResult, GObjectUnref> result(answer->result);
    GError* error = nullptr;
    gchar** unlocked = nullptr;
    secret_service_unlock_dbus_paths_finish(service_.get(), result.get(), &unlocked, &error);
    if (error != nullptr) {
      g_strfreev(unlocked);
      return std::unexpected(keyring_error(error));
    }
    return take_paths(unlocked);
  }

 private:
  Entry(const std::string& service, const std::string& account, ServiceRef connection)
      : service_name_(std::make_unique<std::string>(service)),
        account_(account),
        service_(std::move(connection)) {
    schema_ = schema_for(*service_name_, SECRET_SCHEMA_DONT_MATCH_NAME);
  }

  std::unique_ptr<std::string> service_name_;  // what the schema's name points into
  std::string account_;
  SecretSchema schema_{};
  ServiceRef service_;
  Attributes attributes_;
};

// The entry's items once the prompt, where one is allowed, is over: the unlocked ones that are
// Vigil's, and the locked ones, which may be (another program's items drop out once unlocked). An
// item found unlocked that is locked by the time its attributes are looked at is a locked one.
Result<Found> find_items(Entry& entry, UnlockPrompt prompt, int quit,
                         const std::function<void()>& after_search) {
  VIGIL_TRY_ASSIGN(Found found, entry.search());
  if (after_search) after_search();
  if (!found.locked.empty() && prompt == UnlockPrompt::allowed) {
    VIGIL_TRY_ASSIGN(const std::vector<std::string> opened, entry.unlock(found.locked, quit));
    for (const std::string& path : opened) {
      if (std::erase(found.locked, path) > 0) found.unlocked.push_back(path);
    }
  }
  Found own{{}, std::move(found.locked)};
  for (const std::string& path : found.unlocked) {
    VIGIL_TRY_ASSIGN(const Holder holder, entry.holder(path));
    if (holder == Holder::vigil) own.unlocked.push_back(path);
    if (holder == Holder::locked) own.locked.push_back(path);
  }
  return own;
}

class SecretServiceStore final : public CredentialStore {
 public:
  SecretServiceStore(int quit, std::function<void()> after_search)
      : quit_(quit), after_search_(std::move(after_search)) {}

 private:
  Result<KeyringItems> read_entry(const std::string& service, const std::string& account,
                                  UnlockPrompt prompt) override {
    VIGIL_TRY_ASSIGN(Entry entry, Entry::open(service, account));
    VIGIL_TRY_ASSIGN(const Found found, find_items(entry, prompt, quit_, after_search_));
    KeyringItems items{{}, found.locked.size()};
    for (const std::string& path : found.unlocked) {
      VIGIL_TRY_ASSIGN(auto secret, entry.secret(path));
      if (secret) {
        items.secrets.push_back(std::move(*secret));
      } else {
        ++items.locked;
      }
    }
    return items;
  }

  Status write_entry(const std::string& service, const std::string& account,
                     const std::string& secret) override {
    // After the quit came, the program is ending: a write that would wait on a prompt nobody is
    // there to see again isn't made.
    if (is_readable(quit_)) return std::unexpected(quit_error(kQuittingWrite));
    const std::string label = service + " (" + account + ")";
    const OwnContext context;
    auto* answer = new AsyncAnswer;
    answer->service = service;
    answer->schema = schema_for(answer->service, SECRET_SCHEMA_NONE);
    // libsecret asks the user to unlock the collection when it is locked; a prompt that is dismissed
    // or can't be shown leaves it locked, and the keyring then refuses the item. The item it replaces
    // is the one of this schema, service and account in that collection, never another program's.
    secret_password_store(&answer->schema, SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr,
                          on_answered, answer, "service", service.c_str(), "account", account.c_str(),
                          nullptr);
    VIGIL_TRY(await_answer(context, answer, quit_, kQuittingWrite));
    const std::unique_ptr<AsyncAnswer> answered(answer);
    const std::unique_ptr<GAsyncResult, GObjectUnref> result(answer->result);
    GError* error = nullptr;
    const gboolean stored = secret_password_store_finish(result.get(), &error);
    if (!stored || error != nullptr) return std::unexpected(keyring_error(error));
    return {};
  }

  Status remove_entry(const std::string& service, const std::string& account, UnlockPrompt prompt,
                      const KeepSecret& keep) override {
    VIGIL_TRY_ASSIGN(Entry entry, Entry::open(service, account));
    VIGIL_TRY_ASSIGN(const Found found, find_items(entry, prompt, quit_, after_search_));
    std::size_t locked = found.locked.size();
    for (const std::string& path : found.unlocked) {
      if (keep) {
        VIGIL_TRY_ASSIGN(const auto secret, entry.secret(path));
        if (!secret) {
          ++locked;
          continue;
        }
        if (keep(*secret)) continue;
      }
      VIGIL_TRY(entry.remove(path));
    }
    // A locked item can't be deleted, nor told to be one to keep: it stays, and the removal is refused.
    if (locked > 0) return std::unexpected(locked_error());
    return {};
  }

  int quit_;
  std::function<void()> after_search_;
};

}  // namespace

std::unique_ptr<CredentialStore> secret_service_store(int quit) {
  return std::make_unique<SecretServiceStore>(quit, nullptr);
}

std::unique_ptr<CredentialStore> secret_service_store_watched(int quit, std::function<void()> after_search) {
  return std::make_unique<SecretServiceStore>(quit, std::move(after_search));
}

bool MemoryCredentialStore::locked(const std::string& collection) const {
  const auto found = std::find_if(collections_.begin(), collections_.end(),
                                  [&](const Collection& c) { return c.name == collection; });
  return found != collections_.end() && found->locked;
}

std::vector<MemoryCredentialStore::Item*> MemoryCredentialStore::items_of(const std::string& service,
                                                                          const std::string& account) {
  std::vector<Item*> out;
  for (Item& item : items_) {
    if (item.service == service && item.account == account) out.push_back(&item);
  }
  return out;
}

void MemoryCredentialStore::prompt_for(const std::string& service, const std::string& account,
                                       UnlockPrompt prompt) {
  std::vector<std::string> asked;
  for (const Item* item : items_of(service, account)) {
    if (locked(item->collection)) asked.push_back(item->collection);
  }
  if (asked.empty() || prompt == UnlockPrompt::never) return;
  ++prompts_;
  if (!unlocks_when_asked_) return;
  for (Collection& c : collections_) {
    if (std::find(asked.begin(), asked.end(), c.name) != asked.end()) c.locked = false;
  }
}

Result<KeyringItems> MemoryCredentialStore::read_entry(const std::string& service, const std::string& account,
                                                       UnlockPrompt prompt) {
  std::lock_guard lock(mutex_);
  if (unreachable_ || reads_fail_) return fail(ErrorKind::io, std::string(kUnreachable));
  prompt_for(service, account, prompt);
  KeyringItems items;
  for (const Item* item : items_of(service, account)) {
    if (locked(item->collection)) {
      ++items.locked;
    } else {
      items.secrets.push_back(item->secret);
    }
  }
  return items;
}

Status MemoryCredentialStore::write_entry(const std::string& service, const std::string& account,
                                          const std::string& secret) {
  std::function<void(const std::string&, Moment)> watch;
  std::function<WriteFault(const std::string&)> decide;
  {
    std::lock_guard lock(mutex_);
    if (unreachable_) return fail(ErrorKind::io, std::string(kUnreachable));
    if (locked(default_collection_)) {
      ++prompts_;
      if (!unlocks_when_asked_) return std::unexpected(locked_error());
      for (Collection& c : collections_) {
        if (c.name == default_collection_) c.locked = false;
      }
    }
    watch = write_watch_;
    decide = write_fault_;
  }
  const WriteFault fault = decide ? decide(account) : WriteFault::none;
  if (fault == WriteFault::refused) return fail(ErrorKind::io, std::string(kUnreachable));
  if (watch) watch(account, Moment::before);
  {
    std::lock_guard lock(mutex_);
    const auto items = items_of(service, account);
    const auto there = std::find_if(items.begin(), items.end(), [&](const Item* item) {
      return item->collection == default_collection_;
    });
    if (there != items.end()) {
      (*there)->secret = secret;
    } else {
      items_.push_back(Item{default_collection_, service, account, secret});
    }
  }
  if (watch) watch(account, Moment::after);
  if (fault == WriteFault::answer_lost) return fail(ErrorKind::io, std::string(kUnreachable));
  return {};
}

Status MemoryCredentialStore::remove_entry(const std::string& service, const std::string& account,
                                           UnlockPrompt prompt, const KeepSecret& keep) {
  std::function<void(const std::string&)> watch;
  {
    std::lock_guard lock(mutex_);
    watch = removal_watch_;
  }
  if (watch) watch(account);
  std::lock_guard lock(mutex_);
  if (unreachable_) return fail(ErrorKind::io, std::string(kUnreachable));
  prompt_for(service, account, prompt);
  bool kept_locked = false;
  std::erase_if(items_, [&](const Item& item) {
    if (item.service != service || item.account != account) return false;
    if (locked(item.collection)) {
      kept_locked = true;
      return false;
    }
    return !(keep && keep(item.secret));
  });
  if (kept_locked) return std::unexpected(locked_error());
  return {};
}

void MemoryCredentialStore::set_locked(bool locked, bool unlocks_when_asked) {
  std::lock_guard lock(mutex_);
  for (Collection& c : collections_) c.locked = locked;
  unlocks_when_asked_ = unlocks_when_asked;
}

void MemoryCredentialStore::add_collection(const std::string& collection, bool default_one) {
  std::lock_guard lock(mutex_);
  collections_.push_back(Collection{collection, false});
  if (default_one) default_collection_ = collection;
}

void MemoryCredentialStore::set_collection_locked(const std::string& collection, bool locked) {
  std::lock_guard lock(mutex_);
  for (Collection& c : collections_) {
    if (c.name == collection) c.locked = locked;
  }
}

void MemoryCredentialStore::add_item(const std::string& collection, const std::string& service,
                                     const std::string& account, const std::string& secret) {
  std::lock_guard lock(mutex_);
  items_.push_back(Item{collection, service, account, secret});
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
  for (const Item* item : items_of(service, account)) {
    if (item->collection == default_collection_) return item->secret;
  }
  return std::nullopt;
}

std::vector<std::string> MemoryCredentialStore::peek_all(const std::string& service,
                                                         const std::string& account) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> secrets;
  for (const Collection& c : collections_) {
    for (const Item* item : items_of(service, account)) {
      if (item->collection == c.name) secrets.push_back(item->secret);
    }
  }
  return secrets;
}

void MemoryCredentialStore::set_unreachable(bool unreachable) {
  std::lock_guard lock(mutex_);
  unreachable_ = unreachable;
}

}  // namespace vigil::platform
