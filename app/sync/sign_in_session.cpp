/*
 * Holds one sign-in's changing state behind a single mutex. end drops the policy, the personal
 * accounts and the retry queue, bumps the capture-off count and aborts the pass. After that,
 * hold_policy, hold_service_personal_accounts, marked_personal and queue_retries refuse. Texts may
 * go out only while the session is live, holds a policy with capture on and knows the service's
 * personal list. take_retries and queue_retries both check this, and they use capture_offs_ as an
 * epoch so entries taken before capture went off are not put back.
 */
#include "app/sync/sign_in_session.hpp"

#include <nlohmann/json.hpp>

#include <utility>

namespace vigil::app {

bool capture_enabled(const Json& policy) {
  if (!policy.is_object()) return false;
  auto it = policy.find("enabled");
  // A missing key, a non-boolean such as the string "true", or false all leave capture off.
  return it != policy.end() && it->is_boolean() && it->get<bool>();
}

SignInSession::SignInSession(std::string token) : token_(std::move(token)) {}

void SignInSession::end() {
  std::move_only_function<void()> abort;
  {
    std::lock_guard lock(mutex_);
    if (ended_) return;
    ended_ = true;
    policy_.reset();
    service_personal_.reset();
    marked_personal_.clear();
    retry_queue_.clear();
    ++capture_offs_;
    // The abort is moved out and run after the lock is released; the ended_ check above makes a
    // second end run nothing.
    abort = std::move(pass_abort_);
  }
  if (abort) abort();
}

bool SignInSession::ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

void SignInSession::set_pass_abort(std::move_only_function<void()> abort) {
  {
    std::lock_guard lock(mutex_);
    if (!ended_) {
      pass_abort_ = std::move(abort);
      return;
    }
  }
  if (abort) abort();
}

std::shared_ptr<const Json> SignInSession::policy() const {
  std::lock_guard lock(mutex_);
  return policy_;
}

bool SignInSession::hold_policy(Json policy) {
  // Evaluated and wrapped before the lock is taken, so the JSON work happens outside it.
  const bool capture = capture_enabled(policy);
  auto held = std::make_shared<const Json>(std::move(policy));
  std::lock_guard lock(mutex_);
  if (ended_) return false;
  policy_ = std::move(held);
  // Capture turned off: texts the service asked for again are not sent any more.
  if (!capture) {
    retry_queue_.clear();
    ++capture_offs_;
  }
  return true;
}

std::optional<std::set<std::string>> SignInSession::personal_locked() const {
  if (!service_personal_) return std::nullopt;
  // Copies the service's list and adds the user's marks, so a marked account stays personal even
  // when a later refresh drops it.
  std::set<std::string> all = *service_personal_;
  all.insert(marked_personal_.begin(), marked_personal_.end());
  return all;
}

std::optional<std::set<std::string>> SignInSession::personal_accounts() const {
  std::lock_guard lock(mutex_);
  return personal_locked();
}

bool SignInSession::hold_service_personal_accounts(std::set<std::string> refs) {
  std::lock_guard lock(mutex_);
  if (ended_) return false;
  service_personal_ = std::move(refs);
  return true;
}

void SignInSession::marked_personal(const std::string& ref) {
  std::lock_guard lock(mutex_);
  if (!ended_) marked_personal_.insert(ref);
}

void SignInSession::marked_work(const std::string& ref) {
  std::lock_guard lock(mutex_);
  // Not checked against ended_: after end the set is empty and marked_personal no longer inserts,
  // so this changes nothing then.
  marked_personal_.erase(ref);
}

bool SignInSession::texts_allowed_locked() const {
  return !ended_ && policy_ != nullptr && capture_enabled(*policy_) && service_personal_.has_value();
}

std::optional<std::set<std::string>> SignInSession::text_filter() const {
  std::lock_guard lock(mutex_);
  if (!texts_allowed_locked()) return std::nullopt;
  return personal_locked();
}

std::uint64_t SignInSession::capture_offs() const {
  std::lock_guard lock(mutex_);
  return capture_offs_;
}

SignInSession::TakenRetries SignInSession::take_retries(Tool tool) {
  TakenRetries taken;
  std::lock_guard lock(mutex_);
  taken.capture_offs = capture_offs_;
  if (!texts_allowed_locked()) return taken;
  std::vector<ContentRetryEntry> others;
  // Entries of other tools stay in the queue in their order, and the taken ones keep theirs too.
  for (auto& entry : retry_queue_) (entry.tool == tool ? taken.entries : others).push_back(std::move(entry));
  retry_queue_ = std::move(others);
  return taken;
}

void SignInSession::queue_retries(std::vector<ContentRetryEntry> entries) {
  queue_retries(std::move(entries), capture_offs());
}

void SignInSession::queue_retries(std::vector<ContentRetryEntry> entries, std::uint64_t capture_offs) {
  std::lock_guard lock(mutex_);
  // A count that has moved on since capture_offs was read means the queue was emptied in between,
  // so these entries stay out.
  if (!texts_allowed_locked() || capture_offs != capture_offs_) return;
  for (auto& entry : entries) retry_queue_.push_back(std::move(entry));
  // Drops the oldest: with 1990 queued and 20 appended, 2010 exceeds 2000 and the first 10 are
  // erased.
  if (retry_queue_.size() > kRetryQueueBound) {
    retry_queue_.erase(
        retry_queue_.begin(),
        retry_queue_.begin() + static_cast<std::ptrdiff_t>(retry_queue_.size() - kRetryQueueBound));
  }
}

std::vector<ContentRetryEntry> SignInSession::retry_queue() const {
  std::lock_guard lock(mutex_);
  return retry_queue_;
}

}  // namespace vigil::app
