#pragma once
// The user's keyring: the secrets of (service, account) pairs, kept by the system and never in a
// plain file. On Linux that is the Secret Service (GNOME Keyring, KWallet) through libsecret, whose
// keyring is made of collections ("login", an older desktop's "Default", ones the user made), one of
// them the default. A write goes to the default collection; the same pair may also have items in
// others (an earlier write, when another collection was the default), or more than one in a
// collection (another writer's doing), each with its own secret.
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace vigil::platform {

// The longest service or account name a keyring entry of Vigil's has, in bytes.
inline constexpr std::size_t kMaxKeyringNameBytes = 256;

// Whether `name` can name a keyring entry as it is: not empty, at most kMaxKeyringNameBytes, valid
// UTF-8 (what D-Bus carries), and without control characters. A NUL above all: the keyring is handed
// C strings, which would end there and name another entry.
bool is_keyring_name(std::string_view name);

// Whether a call may have the keyring ask the user to unlock the collection an entry is in, when
// the call finds it locked. The keyring shows a prompt of its own and the call waits for the user's
// answer; a prompt that is dismissed, or that the keyring can't show, leaves the items locked, and
// one still open when the program is asked to quit ends the call as ErrorKind::cancelled
// (secret_service_store).
enum class UnlockPrompt { never, allowed };

// What the keyring holds under a service and account: the secrets of the entry's items that could be
// read, in the order the keyring lists them (which says nothing of which item is whose: the caller
// tells its own by what it holds), and how many more items stay locked (each may be the entry's, and
// what it holds can't be known).
struct KeyringItems {
  std::vector<std::string> secrets;
  std::size_t locked = 0;
};

// Which items a removal leaves: true for an item whose secret is to stay.
using KeepSecret = std::function<bool(std::string_view secret)>;

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // Each call first checks the names (is_keyring_name): a name it refuses is ErrorKind::invalid_input
  // and nothing is asked of the keyring. A keyring that can't be reached or that fails otherwise is
  // ErrorKind::io.
  //
  // Items are looked for in every collection. Only Vigil's own items are ever read or deleted: an
  // unlocked item is Vigil's when its attributes are exactly the ones Vigil stores with it (the
  // service as the schema's name, the service, the account); one that merely shares the service and
  // account is another program's, and is neither read nor deleted nor counted. A locked item can't be
  // told apart (a collection locked since its keyring started shows the attributes of its items only
  // hashed): one that shares the service and account counts as a locked item of the entry, and so
  // does an item that turns locked while the call looks at it.

  // Every item of the entry; none at all when there is no such entry. A locked item is never left out:
  // it is counted in `locked`.
  Result<KeyringItems> read(const std::string& service, const std::string& account,
                            UnlockPrompt prompt = UnlockPrompt::never);
  // Creates or replaces the entry's item in the default collection. The keyring may ask the user to
  // unlock that collection (only a sign-in writes, which the user has just started); a prompt that is
  // dismissed leaves it locked, and the write is refused as ErrorKind::locked. Items in other
  // collections stay as they are.
  Status write(const std::string& service, const std::string& account, const std::string& secret);
  // Deletes the entry's items in every collection, but those whose secret `keep` accepts (none
  // without it); there being none is success. An item that stays and isn't kept (a locked one among
  // them, wherever it is) refuses the removal, as ErrorKind::locked when it is locked: never passed off
  // as done, also when the others went.
  Status remove(const std::string& service, const std::string& account,
                UnlockPrompt prompt = UnlockPrompt::never, const KeepSecret& keep = {});

 private:
  virtual Result<KeyringItems> read_entry(const std::string& service, const std::string& account,
                                          UnlockPrompt prompt) = 0;
  virtual Status write_entry(const std::string& service, const std::string& account,
                             const std::string& secret) = 0;
  virtual Status remove_entry(const std::string& service, const std::string& account, UnlockPrompt prompt,
                              const KeepSecret& keep) = 0;
};

// The Secret Service of the user's session. Every call talks to it over D-Bus and waits for the
// answer; without a reachable service, reading and writing fail with an error that says so.
// `quit` is a descriptor that turns readable when the program is asked to quit and stays so
// (quit_signals.hpp, quit_came_descriptor), or -1: a read or removal that waits on its prompt to
// unlock, or a write that waits on the keyring (on the prompt to unlock the default collection, most
// likely), then ends at once as ErrorKind::cancelled; a read or removal that would prompt after the
// quit came does not (the keyring takes an unanswered prompt down once this process has gone).
std::unique_ptr<CredentialStore> secret_service_store(int quit = -1);

// As secret_service_store, for tests of the moment between a call's search of the keyring and its
// look at the items it found: `after_search` runs right after each search.
std::unique_ptr<CredentialStore> secret_service_store_watched(int quit, std::function<void()> after_search);

// A keyring in memory, for tests: it behaves like an always-reachable Secret Service with one
// collection, "login", the default, unless told otherwise (more collections, another default, locked
// collections, a keyring that can't be reached).
class MemoryCredentialStore final : public CredentialStore {
 public:
  void set_unreachable(bool unreachable);
  // Locks every collection: their items stay, but each counts as locked when read or removed, and a
  // write is refused as ErrorKind::locked, unless the call may prompt (UnlockPrompt::allowed; every
  // write may) and `unlocks_when_asked`: then one prompt unlocks every collection the call found
  // locked. Every prompt is counted (prompts).
  void set_locked(bool locked, bool unlocks_when_asked = false);
  // Another collection, unlocked; the default from now on when `default_one`.
  void add_collection(const std::string& collection, bool default_one);
  // Locks or unlocks one collection as the user does in the keyring's own window (no prompt counted).
  void set_collection_locked(const std::string& collection, bool locked);
  // An item of Vigil's in `collection`, beside any that is there: as an earlier write left it there.
  void add_item(const std::string& collection, const std::string& service, const std::string& account,
                const std::string& secret);
  int prompts();
  // Runs `observer` with the account of each removal asked of the store, before its answer (to see
  // what else had happened by then, or to change what happens next).
  void watch_removals(std::function<void(const std::string& account)> observer);
  // Runs `observer` with the account of each entry just before it is written and again just
  // after (to copy what else is on disk at either instant). The observer may read the store.
  enum class Moment { before, after };
  void watch_writes(std::function<void(const std::string& account, Moment moment)> observer);

  // What a keyring that misbehaves does with one write: refuses it (nothing stored), or stores the
  // secret and still reports a failure (an answer lost on the way back).
  enum class WriteFault { none, refused, answer_lost };
  // Asked before each write, with the account; none unless set.
  void fault_writes(std::function<WriteFault(const std::string& account)> decide);
  // Reads fail as an unreachable keyring's do, while writes and removals still work.
  void fail_reads(bool failing);
  // What a test looks at, whatever the store is told to do with reads and locks: the secret of the
  // entry's item in the default collection (where a write goes), and the secrets of all its items,
  // collection by collection in the order they were made.
  std::optional<std::string> peek(const std::string& service, const std::string& account);
  std::vector<std::string> peek_all(const std::string& service, const std::string& account);

 private:
  struct Collection {
    std::string name;
    bool locked = false;
  };
  struct Item {
    std::string collection;
    std::string service;
    std::string account;
    std::string secret;
  };

  Result<KeyringItems> read_entry(const std::string& service, const std::string& account,
                                  UnlockPrompt prompt) override;
  Status write_entry(const std::string& service, const std::string& account,
                     const std::string& secret) override;
  Status remove_entry(const std::string& service, const std::string& account, UnlockPrompt prompt,
                      const KeepSecret& keep) override;
  // Called with the lock held: whether `collection` is locked.
  bool locked(const std::string& collection) const;
  // Called with the lock held, by a call that found items of the entry in locked collections (none:
  // nothing happens): with a prompt allowed, one prompt, which unlocks them when the user will.
  void prompt_for(const std::string& service, const std::string& account, UnlockPrompt prompt);
  // Called with the lock held: the items of the entry, in the order they were made.
  std::vector<Item*> items_of(const std::string& service, const std::string& account);

  std::mutex mutex_;
  bool unreachable_ = false;
  bool unlocks_when_asked_ = false;
  int prompts_ = 0;
  std::function<void(const std::string&)> removal_watch_;
  std::function<void(const std::string&, Moment)> write_watch_;
  std::function<WriteFault(const std::string&)> write_fault_;
  bool reads_fail_ = false;
  std::vector<Collection> collections_{{"login", false}};
  std::string default_collection_ = "login";
  std::vector<Item> items_;
};

}  // namespace vigil::platform
