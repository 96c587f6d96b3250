#pragma once
// The user's keyring: one secret per (service, account) pair, kept by the system and never in a
// plain file. On Linux that is the Secret Service (GNOME Keyring, KWallet) through libsecret.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/result.hpp"

namespace vigil::platform {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // The secret of the entry; none when there is no such entry. An error when the keyring cannot
  // be reached or refuses.
  virtual Result<std::optional<std::string>> read(const std::string& service, const std::string& account) = 0;
  // Creates or replaces the entry.
  virtual Status write(const std::string& service, const std::string& account, const std::string& secret) = 0;
  // Deletes the entry; deleting one that does not exist is success.
  virtual Status remove(const std::string& service, const std::string& account) = 0;
};

// The Secret Service of the user's session. Every call talks to it over D-Bus and waits for the
// answer; without a reachable service, reading and writing fail with an error that says so.
std::unique_ptr<CredentialStore> secret_service_store();

// A keyring in memory, for tests: it behaves like an always-reachable Secret Service, unless
// told to act unreachable.
class MemoryCredentialStore final : public CredentialStore {
 public:
  Result<std::optional<std::string>> read(const std::string& service, const std::string& account) override;
  Status write(const std::string& service, const std::string& account, const std::string& secret) override;
  Status remove(const std::string& service, const std::string& account) override;

  void set_unreachable(bool unreachable);
  // Runs `observer` with the account of each entry about to be removed (to see what else had
  // happened by then).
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
  std::mutex mutex_;
  bool unreachable_ = false;
  std::function<void(const std::string&)> removal_watch_;
  std::function<void(const std::string&, Moment)> write_watch_;
  std::function<WriteFault(const std::string&)> write_fault_;
  bool reads_fail_ = false;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
};

}  // namespace vigil::platform
