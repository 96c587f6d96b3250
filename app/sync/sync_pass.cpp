#include "app/sync/sync_pass.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <vector>

#include "app/api/endpoints.hpp"
#include "app/sync/collector_jobs.hpp"
#include "app/sync/engine.hpp"
#include "app/sync/heartbeat.hpp"
#include "app/sync/run_on_collector.hpp"
#include "base/local_time.hpp"
#include "base/time.hpp"
#include "base/utf8.hpp"
#include "collector/insights/tool_totals.hpp"
#include "collector/judged_open.hpp"
#include "platform/others_hand.hpp"
#include "platform/small_file.hpp"
#include "platform/users.hpp"

// GCC 12 inlines Asio's frame allocation in these coroutines and then takes the frame's own
// operator delete for a mismatch with the global operator new inside it (GCC bug 109224, a false
// positive: Asio pairs them itself).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace vigil::app {
namespace {

using Outcome = api::ApiResult<void>;

constexpr std::string_view kIntervalEvent = "interval";

asio::awaitable<Outcome> heartbeat(Engine& engine, const std::string& token, std::string event,
                                   std::optional<Json> catch_up, const PassServices& services) {
  Json limits = co_await services.collect_limits();
  Json body = build_heartbeat_payload(engine, event, std::move(catch_up), std::move(limits));
  auto send = api::send_heartbeat(client_snapshot(engine), token, std::move(body));
  co_return co_await std::move(send);
}

std::vector<std::uint32_t> done_counts(const CollectorStatus& status) {
  std::vector<std::uint32_t> done;
  for (const ToolStatus& t : status.tools) done.push_back(t.files_done);
  return done;
}

// A scan that fails fails again at every retry: its failure reaches the log once, and again only
// after a scan succeeded or the failure changed.
void note_scan_outcome(Engine& engine, const std::optional<std::string>& failure) {
  const bool first = engine.status.with([&](SyncStatus& s) {
    if (s.logged_scan_failure == failure) return false;
    s.logged_scan_failure = failure;
    return failure.has_value();
  });
  if (first && engine.app.log_line) engine.app.log_line("the import of new records failed: " + *failure);
}

// A file the scan left out as another user's: where it is, and whose hand is in it.
std::string left_out_line(const ForeignFile& file) {
  std::string line = "left out " + lossy_utf8(file.path);
  if (!S_ISREG(file.type)) {
    line += fmt::format(", which is {} of {}'s, not a file",
                        platform::file_kind_phrase(platform::file_kind_of(file.type)),
                        platform::user_phrase(file.owner));
  } else if (file.hand == platform::OthersHand::owner) {
    line += ", which belongs to " + platform::user_phrase(file.owner);
  } else {
    line += fmt::format(", which other users may write to (mode {:04o})", static_cast<unsigned>(file.mode));
  }
  return line + ": nothing in it is read as yours";
}

// Every scan refuses such a file again: the log names it once, and again only when another file
// (another identity) takes its name.
void note_left_out(Engine& engine, const std::vector<ForeignFile>& files) {
  std::vector<std::string> lines;
  engine.status.with([&](SyncStatus& s) {
    for (const ForeignFile& file : files) {
      if (s.logged_left_out.emplace(file.path, file.file_id).second) lines.push_back(left_out_line(file));
    }
  });
  if (!engine.app.log_line) return;
  for (const std::string& line : lines) engine.app.log_line(line);
}

// The upload rounds; an error ends them and the pass.
asio::awaitable<Outcome> run_rounds(Engine& engine, const std::shared_ptr<SignInSession>& session,
                                    const PassServices& services) {
  const LocalZone zone = LocalZone::current();
  std::optional<std::vector<std::uint32_t>> previous_done;
  for (std::uint32_t round = 0; round < kRoundLimit;) {
    ++round;
    // Texts wait while the store may still hold an earlier sign-in's: the reset is tried again
    // before each round, until it succeeds.
    if (store_not_reset_for(engine, *session)) co_await retry_store_reset(engine, session);
    auto scan = run_on_collector(engine.collector, [zone](Collector& c) { return scan_and_totals(c, zone); });
    auto reply = co_await std::move(scan);
    if (!reply) {
      note_scan_outcome(engine, reply.error().message);
      co_return api::attention("Local data error: " + reply.error().message);
    }
    note_scan_outcome(engine, std::nullopt);
    note_left_out(engine, reply->left_out);
    const bool import_incomplete =
        std::any_of(reply->status.tools.begin(), reply->status.tools.end(),
                    [](const ToolStatus& t) { return t.files_done < t.files_total; });
    const bool more = reply->incomplete || import_incomplete;
    auto done = done_counts(reply->status);
    const bool import_moved = !previous_done || *previous_done != done;
    previous_done = std::move(done);
    record_progress(engine, reply->status, reply->totals);
    engine.app.publish_state(engine);

    auto upload = upload_round(engine, session, services.now_ms);
    auto settled = co_await std::move(upload);
    if (!settled) co_return std::unexpected(std::move(settled).error());
    if (!more) break;
    // Work that stays left while nothing moves (a file that never completes) would otherwise
    // keep the pass going for thousands of rounds: the next pass looks again.
    if (!settled->settled && !import_moved) break;
    auto pause = services.pause(round_pause(reply->elapsed_ms, services.on_battery()));
    co_await std::move(pause);
  }
  co_return Outcome{};
}

}  // namespace

std::chrono::milliseconds round_pause(std::uint64_t scan_ms, bool on_battery) {
  const auto pause = std::max(
      std::chrono::milliseconds(static_cast<std::int64_t>(std::min<std::uint64_t>(scan_ms, 86'400'000))),
      kShortestRoundPause);
  return on_battery ? pause * 4 : pause;
}

Json catch_up_value(Engine& engine) {
  Json value = Json::object();
  engine.status.with([&](const SyncStatus& s) {
    std::uint64_t files = 0;
    for (const ToolSyncState& t : s.tools) {
      if (t.backfill_done < t.backfill_total) files += t.backfill_total - t.backfill_done;
    }
    const auto last = engine.settings.update([](const Settings& st) { return st.last_sync_at; });
    const auto from = last ? format_time(*last) : std::nullopt;
    value["from"] = from ? Json(*from) : Json(nullptr);
    value["files"] = files;
  });
  return value;
}

asio::awaitable<PassResult> sync_pass(Engine& engine, std::shared_ptr<SignInSession> session,
                                      PassSchedule schedule, const PassServices& services) {
  const std::string& token = session->token();
  // 1. The profile, and with it the tool accounts.
  const bool policy_held = session->policy() != nullptr;
  if (services.now() >= schedule.profile_due || !policy_held) {
    auto profile = co_await services.refresh_profile(engine, session);
    if (!profile) co_return PassResult{std::move(profile), schedule};
    auto accounts = co_await services.refresh_tool_accounts(engine, session);
    if (!accounts &&
        (accounts.error().kind == ErrorKind::signed_out || accounts.error().kind == ErrorKind::cancelled)) {
      co_return PassResult{std::move(accounts), schedule};
    }
    schedule.profile_due = services.now() + kProfileInterval;
    engine.app.publish_state(engine);
  }

  // 2. and 3. Consent and pause, read once; the catch-up facts.
  const auto [consent, paused] =
      engine.settings.update([](const Settings& s) { return std::pair(s.consent_given, s.paused); });
  Json catch_up = catch_up_value(engine);

  // 4. The heartbeat with the reason.
  bool first_heartbeat_sent = false;
  if (schedule.reason) {
    if (!is_current(engine, *session)) co_return PassResult{std::unexpected(sign_in_over()), schedule};
    auto send = heartbeat(engine, token, *schedule.reason, std::move(catch_up), services);
    auto sent = co_await std::move(send);
    if (!sent) co_return PassResult{std::move(sent), schedule};
    schedule.reason.reset();
    schedule.heartbeat_due = services.now() + kHeartbeatInterval;
    first_heartbeat_sent = true;
  }

  // 5. Upload rounds.
  const bool upload = consent && !paused;
  if (upload) {
    engine.status.with([](SyncStatus& s) { s.uploading = true; });
    engine.app.publish_state(engine);
    auto rounds = co_await run_rounds(engine, session, services);
    if (!rounds) co_return PassResult{std::move(rounds), schedule};
    // The time of a sync is the time of the sign-in that made it.
    if (!is_current(engine, *session)) co_return PassResult{std::unexpected(sign_in_over()), schedule};
    const std::uint64_t t = services.now_ms();
    engine.status.with([&](SyncStatus& s) {
      s.last_sync_at = t;
      s.uploading = false;
    });
    engine.settings.update([&](Settings& s) { s.last_sync_at = static_cast<std::int64_t>(t); });
    save_settings(engine);
  }

  // 6. The "interval" heartbeat.
  if ((first_heartbeat_sent && upload) || services.now() >= schedule.heartbeat_due) {
    if (!is_current(engine, *session)) co_return PassResult{std::unexpected(sign_in_over()), schedule};
    auto send = heartbeat(engine, token, std::string(kIntervalEvent), std::nullopt, services);
    auto sent = co_await std::move(send);
    if (!sent) co_return PassResult{std::move(sent), schedule};
    schedule.heartbeat_due = services.now() + kHeartbeatInterval;
  }
  co_return PassResult{Outcome{}, schedule};
}

}  // namespace vigil::app
