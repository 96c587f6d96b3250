#pragma once
// The user's keyring: one secret per (service, account) pair, kept by the system and never in a
// plain file. On Linux that is the Secret Service (GNOME Keyring, KWallet) through libsecret.
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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
// answer; a prompt that is dismissed, or that the keyring can't show, ends as a refusal
// (ErrorKind::locked), and one still open when the program is asked to quit ends the call as
// ErrorKind::cancelled (secret_service_store).
enum class UnlockPrompt { never, allowed };

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // Each call first checks the names (is_keyring_name): a name it refuses is ErrorKind::invalid_input
  // and nothing is asked of the keyring. An entry in a locked collection that stays locked is
  // ErrorKind::locked; a keyring that can't be reached or that fails otherwise, ErrorKind::io.
  //
  // Entries are looked for in every collection. Only Vigil's own items are ever read or deleted: an
  // unlocked item is Vigil's entry when its attributes are exactly the ones Vigil stores with it (the
  // service as the schema's name, the service, the account); one that merely shares the service and
  // account is another program's, and is neither read nor deleted nor taken for an entry. A locked
  // item can't be told apart (a collection locked since its keyring started shows the attributes of
  // its items only hashed): one that shares the service and account counts as a locked entry.

  // The secret of the entry; none when there is no such entry. An entry that may be there but is
  // locked is never answered as none.
  Result<std::optional<std::string>> read(const std::string& service, const std::string& account,
                                          UnlockPrompt prompt = UnlockPrompt::never);
  // Creates or replaces the entry in the default collection. The keyring may ask the user to unlock
  // that collection: only a sign-in writes, which the user has just started. An older entry in another
  // collection stays as it is.
  Status write(const std::string& service, const std::string& account, const std::string& secret);
  // Deletes every entry of that service and account, in every collection; there being none is success.
  // An entry that stays (a locked one among them, wherever it is) is an error: the removal is refused,
  // never passed off as done, also when the unlocked entries went.
  Status remove(const std::string& service, const std::string& account,
                UnlockPrompt prompt = UnlockPrompt::never);

 private:
  virtual Result<std::optional<std::string>> read_entry(const std::string& service,
                                                        const std::string& account, UnlockPrompt prompt) = 0;
  virtual Status write_entry(const std::string& service, const std::string& account,
                             const std::string& secret) = 0;
  virtual Status remove_entry(const std::string& service, const std::string& account,
                              UnlockPrompt prompt) = 0;
};

// The Secret Service of the user's session. Every call talks to it over D-Bus and waits for the
// answer; without a reachable service, reading and writing fail with an error that says so.
// `quit` is a descriptor that turns readable when the program is asked to quit (quit_signals.hpp,
// catch_quit_signals), or -1: a read or removal that waits on its prompt to unlock then ends at once
// as ErrorKind::cancelled, and one that would prompt after the quit came does not (the keyring takes
// the unanswered prompt down once this process has gone).
std::unique_ptr<CredentialStore> secret_service_store(int quit = -1);

// A keyring in memory, for tests: it behaves like an always-reachable Secret Service, unless
// told to act unreachable or locked.
class MemoryCredentialStore final : public CredentialStore {
 public:
  void set_unreachable(bool unreachable);
  // Locks the keyring: its entries stay, but reading or removing one is refused as ErrorKind::locked,
  // and so is every write, unless the call may prompt (UnlockPrompt::allowed; every write may) and
  // `unlocks_when_asked`: then the prompt unlocks the keyring. Every prompt is counted (prompts).
  void set_locked(bool locked, bool unlocks_when_asked = false);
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
  // What the entry holds, whatever the store is told to do with reads: what a test looks at.
  std::optional<std::string> peek(const std::string& service, const std::string& account);

 private:
  Result<std::optional<std::string>> read_entry(const std::string& service, const std::string& account,
                                                UnlockPrompt prompt) override;
  Status write_entry(const std::string& service, const std::string& account,
                     const std::string& secret) override;
  Status remove_entry(const std::string& service, const std::string& account, UnlockPrompt prompt) override;
  // Whether a call that finds the keyring locked goes on: it may prompt, and the prompt unlocks it.
  // Called with the lock held.
  bool unlocked_for(UnlockPrompt prompt);

  std::mutex mutex_;
  bool unreachable_ = false;
  bool locked_ = false;
  bool unlocks_when_asked_ = false;
  int prompts_ = 0;
  std::function<void(const std::string&)> removal_watch_;
  std::function<void(const std::string&, Moment)> write_watch_;
  std::function<WriteFault(const std::string&)> write_fault_;
  bool reads_fail_ = false;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
};

}  // namespace vigil::platform
