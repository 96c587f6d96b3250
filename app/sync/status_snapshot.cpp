/*
 * Builds the status shown in the window from the engine's settings, its sync status and its
 * current session, and turns it into JSON. build_status_snapshot reads the settings and the
 * keyring notices first. Inside the status lock it then sums the backfill counts, picks a phase
 * and a status line, and picks at most one error text. An unrecorded sign-out comes first. Next
 * comes the status's own error in phases that don't show their own notices, else an unread sign-in
 * while signed out, else a kept keyring entry. serialize_status_snapshot writes every field, with
 * null for each absent optional.
 */
#include "app/sync/status_snapshot.hpp"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "app/context/app_config.hpp"
#include "app/sync/engine.hpp"
#include "base/whitespace.hpp"

namespace vigil::app {

namespace {

constexpr std::uint64_t kMinute = 60'000;
constexpr std::uint64_t kHour = 3'600'000;
constexpr std::uint64_t kDay = 86'400'000;

struct Phase {
  std::string phase;
  std::string status_line;
};

// Checks in a fixed order, so a signed-out device reads logged_out even when paused or in error,
// and consent is asked before pause is shown.
Phase choose_phase(const Settings& settings, const SyncStatus& status, bool signed_in, std::uint64_t done,
                   std::uint64_t total, std::uint64_t now) {
  if (!signed_in) return {"logged_out", "Not signed in"};
  if (!settings.consent_given) return {"needs_consent", "Waiting for your OK to upload"};
  if (settings.paused) return {"paused", "Syncing paused"};
  if (!status.error) {
    // Importing shows only while backfill is left: 1200 of 3500 gives "Importing history
    // 1,200/3,500"; with a total of 0, or done reaching the total, it falls through.
    if (total > 0 && done < total)
      return {"syncing", fmt::format("Importing history {}/{}", format_count(done), format_count(total))};
    if (status.uploading) return {"syncing", "Syncing"};
    return {"idle", idle_status_line(status.last_sync_at, "Not synced yet", now)};
  }
  if (status.needs_attention) return {"attention", "Needs attention"};
  std::uint64_t minutes = 1;
  if (status.next_retry_at && *status.next_retry_at > now) {
    // Rounds the wait up to whole minutes, at least 1: 61,000 ms left gives (61,000 + 59,999) /
    // 60,000 = 2 min; a retry time already past, or none, shows 1 min.
    minutes = std::max<std::uint64_t>(1, (*status.next_retry_at - now + kMinute - 1) / kMinute);
  }
  return {"offline", fmt::format("Offline, retrying in {} min", minutes)};
}

// The phases whose screens show the state's error as a notice of its own, so that it carries Vigil's
// notices alone: in idle and syncing the status has no error; signed out, none is kept; paused, the
// one it holds is the last sync's, from before the pause, and nothing syncs until the resume (whose
// pass shows it again if it still holds). The others read it as the current sign-in's sync error
// (offline, attention) or as the service being out of reach (needs_consent): there the keyring's
// notice waits until the phase is over.
bool shows_own_notices(const std::string& phase) {
  return phase == "logged_out" || phase == "paused" || phase == "idle" || phase == "syncing";
}

// " (why)", or nothing when the why isn't known.
std::string in_parentheses(const std::string& why) {
  return why.empty() ? std::string() : " (" + why + ")";
}

Json optional_json(const auto& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace

std::uint64_t now_ms(SysTime now) {
  // Times before 1970 clamp to 0 instead of wrapping around in the unsigned result.
  return static_cast<std::uint64_t>(std::max<std::int64_t>(to_unix_ms(now), 0));
}

std::string format_count(std::uint64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // Puts a comma before each digit that starts a group of three counted from the right: 1234567
    // has 7 digits, so commas go before indices 1 and 4, giving 1,234,567.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string idle_status_line(std::optional<std::uint64_t> last_sync_at, const std::string& fallback,
                             std::uint64_t now) {
  if (!last_sync_at) return fallback;
  // A last sync later than now, as after a clock change, counts as just now instead of
  // underflowing.
  const std::uint64_t age = now > *last_sync_at ? now - *last_sync_at : 0;
  if (age < kMinute) return "Synced just now";
  // Each unit rounds down: 119,000 ms reads "Synced 1 min ago", 7,199,999 ms "Synced 1 h ago", and
  // 50 hours "Synced 2 days ago".
  if (age < kHour) return fmt::format("Synced {} min ago", age / kMinute);
  if (age < kDay) return fmt::format("Synced {} h ago", age / kHour);
  return fmt::format("Synced {} days ago", age / kDay);
}

std::string unrecorded_sign_out_text(const UnrecordedSignOut& sign_out) {
  // A failed sign-in of another account may have left its token where the signed-out one was.
  std::string next_start;
  // An account together with entry_account_unknown means the keyring's answer to the failed
  // sign-in's write was lost, so the entry may or may not hold that account's token.
  if (sign_out.entry_account && sign_out.entry_account_unknown) {
    next_start = fmt::format(
        "so whom it would sign in the next time it starts can't be known: a sign-in of {} didn't finish, and "
        "the system keyring may have kept its token in place of the one it held",
        *sign_out.entry_account);
  } else if (sign_out.entry_account) {
    next_start = fmt::format(
        "so the next time it starts it would sign in as {}: a sign-in of that account didn't finish, and the "
        "system keyring kept its token in place of yours",
        *sign_out.entry_account);
  } else {
    next_start = "so it would sign you back in the next time it starts";
  }
  // Each reason is added in parentheses only when it is known, so an empty settings_error or
  // keyring_error leaves no empty brackets.
  return fmt::format(
      "You're signed out, but Vigil couldn't save that, {}. Its settings couldn't be written{} and the "
      "system keyring kept the sign-in{}. Free up some disk space or unlock the keyring: Vigil tries again "
      "each time it saves its settings and when it quits.",
      next_start, in_parentheses(sign_out.settings_error), in_parentheses(sign_out.keyring_error));
}

std::string kept_entry_text(const Error& keyring_error) {
  // A locked keyring gets a text that asks for an unlock and leaves out the error's message; any
  // other kind names the message.
  if (keyring_error.kind == ErrorKind::locked) {
    return "The system keyring still holds a sign-in that Vigil no longer uses, and other programs you run "
           "can read it once the keyring is unlocked. The keyring is locked, so Vigil couldn't remove it. "
           "Unlock the keyring: Vigil tries again when it next saves its settings (after a sync, or when "
           "you change a setting) and when it quits. When Vigil starts, the keyring asks you to unlock it.";
  }
  return fmt::format(
      "The system keyring still holds a sign-in that Vigil no longer uses{}, and other programs you run can "
      "read it. Start the keyring if it isn't running: Vigil tries to remove it again when it next saves its "
      "settings (after a sync, or when you change a setting), when it quits and when it starts.",
      in_parentheses(keyring_error.message));
}

std::string unread_sign_in_text(const Error& keyring_error) {
  if (keyring_error.kind == ErrorKind::locked) {
    return "Vigil couldn't read your sign-in: the system keyring is locked. Quit Vigil and start it again, "
           "and unlock the keyring when it asks; or sign in again.";
  }
  return fmt::format(
      "Vigil couldn't read your sign-in from the system keyring{}. Start the keyring if it isn't "
      "running, then quit Vigil and start it again; or sign in again.",
      in_parentheses(keyring_error.message));
}

StatusSnapshot build_status_snapshot(Engine& engine, SysTime now) {
  // The settings and both keyring notices are read before status.with, so the lambda works on
  // copies of them.
  const Settings settings = engine.settings.snapshot();
  const auto unrecorded = engine.settings.unrecorded_sign_out();
  const auto kept = engine.settings.entry_kept_error();
  const std::uint64_t now_millis = now_ms(now);
  StatusSnapshot snap;
  // Signed in means the engine holds a current session; its policy is also what content_capture
  // shows.
  const auto session = current_session(engine);
  const bool signed_in = session != nullptr;
  engine.status.with([&](const SyncStatus& status) {
    // Backfill counts are summed over every tool before the phase is chosen, since the importing
    // line depends on the totals.
    for (const auto& t : status.tools) {
      snap.backfill_done += t.backfill_done;
      snap.backfill_total += t.backfill_total;
    }
    auto [phase, line] =
        choose_phase(settings, status, signed_in, snap.backfill_done, snap.backfill_total, now_millis);
    snap.phase = std::move(phase);
    snap.status_line = std::move(line);
    // While signed out, no account is shown even if the settings still name one.
    snap.account = snap.phase == "logged_out" ? std::nullopt : settings.account;
    snap.content_capture = session ? session->policy() : nullptr;
    snap.last_sync_at = status.last_sync_at;
    snap.next_retry_at = status.next_retry_at;
    // An unrecorded sign-out outranks every other notice, the status's own error included.
    if (unrecorded) {
      snap.error = unrecorded_sign_out_text(*unrecorded);
    } else if (!shows_own_notices(snap.phase)) {
      // In offline, attention and needs_consent the status's error is shown, and the keyring
      // notices wait.
      snap.error = status.error;
    } else if (snap.phase == "logged_out" && engine.sign_in_unread && settings.device_id) {
      // The record still names the device whose entry the start couldn't read: no sign-in or
      // sign-out since.
      snap.error = unread_sign_in_text(*engine.sign_in_unread);
    } else if (kept) {
      snap.error = kept_entry_text(*kept);
    }
    snap.tools = status.tools;
    snap.theme = settings.theme;
    snap.paused = settings.paused;
    // With no autostart query set, autostart reads as off.
    snap.autostart = engine.app.autostart_enabled ? engine.app.autostart_enabled() : false;
    snap.dashboard_url = settings.dashboard_url;
    snap.ingest_url = settings.ingest_url;
    snap.version = std::string(context::kVersion);
    snap.auto_update = settings.auto_update;
    if (status.update) {
      // Notes that are empty or only whitespace become absent, so the window gets null rather than
      // blank text.
      snap.update =
          UpdateInfo{status.update->version,
                     status.update->notes && !trim_space(*status.update->notes).empty() ? status.update->notes
                                                                                        : std::nullopt};
    }
    snap.update_progress = status.update_progress;
  });
  return snap;
}

std::string serialize_status_snapshot(const StatusSnapshot& s) {
  Json j = Json::object();
  j["phase"] = s.phase;
  j["status_line"] = s.status_line;
  j["account"] = s.account ? account_json(*s.account) : Json(nullptr);
  j["content_capture"] = s.content_capture ? *s.content_capture : Json(nullptr);
  j["last_sync_at"] = optional_json(s.last_sync_at);
  j["next_retry_at"] = optional_json(s.next_retry_at);
  j["error"] = optional_json(s.error);
  j["backfill_done"] = s.backfill_done;
  j["backfill_total"] = s.backfill_total;
  Json tools = Json::array();
  for (const auto& t : s.tools) {
    Json o = Json::object();
    o["tool"] = t.tool;
    o["detected"] = t.detected;
    o["sessions_today"] = t.sessions_today;
    o["tokens_today"] = t.tokens_today;
    o["sessions_7d"] = t.sessions_7d;
    o["tokens_7d"] = t.tokens_7d;
    o["backfill_done"] = t.backfill_done;
    o["backfill_total"] = t.backfill_total;
    o["errors"] = t.errors;
    tools.push_back(std::move(o));
  }
  j["tools"] = std::move(tools);
  j["theme"] = s.theme;
  j["paused"] = s.paused;
  j["autostart"] = s.autostart;
  j["dashboard_url"] = s.dashboard_url;
  j["ingest_url"] = s.ingest_url;
  j["dev"] = s.dev;
  j["demo"] = s.demo;
  j["version"] = s.version;
  j["os"] = s.os;
  j["initial_screen"] = optional_json(s.initial_screen);
  j["auto_update"] = s.auto_update;
  if (s.update) {
    Json u = Json::object();
    u["version"] = s.update->version;
    u["notes"] = optional_json(s.update->notes);
    j["update"] = std::move(u);
  } else {
    j["update"] = nullptr;
  }
  // The progress goes out as an unsigned number, or as null when there is none.
  j["update_progress"] = s.update_progress ? Json(static_cast<unsigned>(*s.update_progress)) : Json(nullptr);
  // Dumped compact with non-ASCII kept as is; invalid UTF-8 in any string is replaced rather than
  // making the dump throw.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace vigil::app
