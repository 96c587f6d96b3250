#pragma once
// One sign-in of this device, from the moment its token is held until it is signed out or
// replaced by another: its token, what the service told it (the content-capture policy and the
// personal accounts), the texts the service asked for again, and the abort of the pass that runs
// for it. The engine holds the current one (engine.hpp); a pass, a round, a refresh or a command
// keeps the session it began with, so whether its sign-in is still current is whether that session
// is still the engine's, and nothing one sign-in learnt can reach another.
//
// Ending a session (sign-out, or a newer sign-in): the engine swaps it out under its slot's lock and
// then ends it, after which every write below is refused, the retry queue is empty and its pass is
// aborted. Callable from any thread; the session's lock is taken last, never held across a wait
// and never held while another lock is taken.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "collector/tool.hpp"

namespace vigil::app {

// A captured text the service asked to receive again, kept in memory only.
struct ContentRetryEntry {
  std::string item;        // the item's compact JSON object exactly as first sent
  std::string session_id;  // as stored, uncut: what tells whose session it is
  std::string item_id;
  Tool tool = Tool::claude_code;
  std::uint64_t queued_at = 0;  // ms since 1970 when first queued; kept when queued again

  friend bool operator==(const ContentRetryEntry&, const ContentRetryEntry&) = default;
};

inline constexpr std::size_t kRetryQueueBound = 2000;  // entries kept after an append, newest

// Whether a policy turns capture on: only a JSON object whose `enabled` is the boolean true.
bool capture_enabled(const Json& policy);

class SignInSession {
 public:
  explicit SignInSession(std::string token);
  SignInSession(const SignInSession&) = delete;
  SignInSession& operator=(const SignInSession&) = delete;

  const std::string& token() const { return token_; }

  // Ends the session (the engine does, as it swaps it out): the policy, personal accounts and retry
  // queue are dropped, later writes are refused, and the pass running for it is aborted. Once.
  void end();
  bool ended() const;
  // The abort of the pass now running for this session, replacing the previous one; on an ended
  // session `abort` runs at once. It must not block.
  void set_pass_abort(std::move_only_function<void()> abort);

  // The content-capture policy exactly as the service sent it; null while none is held. A held
  // JSON null is a policy too.
  std::shared_ptr<const Json> policy() const;
  // Holds `policy`; false, and nothing held, once the session has ended. A policy that turns
  // capture off also empties the retry queue.
  bool hold_policy(Json policy);

  // The accounts whose texts stay home: the service's last list together with every account the
  // user marked personal during this session; none while the service's list is not known yet.
  std::optional<std::set<std::string>> personal_accounts() const;
  // The service's list, as a tool-account refresh read it; false once the session has ended.
  bool hold_service_personal_accounts(std::set<std::string> refs);
  // The service accepted "personal" for `ref`: its texts stay home from now on, whatever a later
  // refresh answers, until the user marks it work again.
  void marked_personal(const std::string& ref);
  // The service accepted "work" for `ref`: from now on the service's list alone decides.
  void marked_work(const std::string& ref);

  // The personal accounts, while the session lets texts go out: it has not ended, its policy has
  // capture on and its personal accounts are known; none otherwise. Asked before every upload of
  // texts, together with whether the store was reset for this session's token (store_not_reset_for
  // in engine.hpp).
  std::optional<std::set<std::string>> text_filter() const;

  // How many times capture has been turned off (or the session ended) so far. Texts taken out of
  // the queue, or sent, under one count belong to a queue that has been emptied once the count has
  // moved on, even when capture is back on by then.
  std::uint64_t capture_offs() const;

  struct TakenRetries {
    std::vector<ContentRetryEntry> entries;
    std::uint64_t capture_offs = 0;  // the count when they were taken
  };
  // Takes the tool's queued entries out of the queue; none while texts may not go out.
  TakenRetries take_retries(Tool tool);
  // Appends entries (after the others, oldest first) and keeps the newest kRetryQueueBound; while
  // texts may not go out, or when capture has been off since `capture_offs` was read (they were
  // taken out or sent before), nothing is appended, so an emptied queue stays empty.
  void queue_retries(std::vector<ContentRetryEntry> entries, std::uint64_t capture_offs);
  // The same for entries the service has just asked for.
  void queue_retries(std::vector<ContentRetryEntry> entries);
  std::vector<ContentRetryEntry> retry_queue() const;

 private:
  bool texts_allowed_locked() const;
  std::optional<std::set<std::string>> personal_locked() const;

  const std::string token_;
  mutable std::mutex mutex_;
  bool ended_ = false;
  std::shared_ptr<const Json> policy_;
  std::optional<std::set<std::string>> service_personal_;
  std::set<std::string> marked_personal_;
  std::vector<ContentRetryEntry> retry_queue_;
  std::uint64_t capture_offs_ = 0;
  std::move_only_function<void()> pass_abort_;
};

}  // namespace vigil::app
