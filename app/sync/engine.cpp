#include "app/sync/engine.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "app/context/app_config.hpp"
#include "app/sync/data_folder.hpp"
#include "app/sync/device_token.hpp"
#include "collector/collector.hpp"
#include "collector/insights/tool_totals.hpp"
#include "collector/roots.hpp"
#include "collector/status.hpp"
#include "collector/store.hpp"
#include "platform/credentials.hpp"

namespace vigil::app {

namespace {

std::optional<std::uint64_t> unsigned_ms(const std::optional<std::int64_t>& ms) {
  if (!ms) return std::nullopt;
  return static_cast<std::uint64_t>(std::max<std::int64_t>(*ms, 0));
}

std::uint64_t non_negative(std::int64_t n) {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(n, 0));
}

}  // namespace

Engine::Engine(EngineParts parts)
    : data_dir(std::move(parts.data_dir)),
      app(std::move(parts.app)),
      collector(std::move(parts.collector)),
      loop(std::move(parts.loop)),
      credentials(std::move(parts.credentials)),
      sign_in_unread(std::move(parts.token_unread)),
      settings(data_dir, parts.settings),
      session(parts.token ? std::make_shared<SignInSession>(std::move(*parts.token)) : nullptr),
      api(std::move(parts.api)) {
  status.with([&](SyncStatus& s) { s.last_sync_at = unsigned_ms(parts.settings.last_sync_at); });
}

api::ApiClient client_snapshot(Engine& engine) {
  return engine.api.get();
}

std::shared_ptr<SignInSession> current_session(Engine& engine) {
  return engine.session.get();
}

Result<std::shared_ptr<SignInSession>> signed_in_session(Engine& engine) {
  auto session = engine.session.get();
  if (!session) return fail(ErrorKind::signed_out, "You're signed out.");
  return session;
}

bool is_current(Engine& engine, const SignInSession& session) {
  return engine.session.with(
      [&](const std::shared_ptr<SignInSession>& held) { return held.get() == &session; });
}

bool store_not_reset_for(Engine& engine, const SignInSession& session) {
  return engine.settings.update([&](const Settings& s) { return !store_reset_for(s, session.token()); });
}

void replace_session(Engine& engine, std::shared_ptr<SignInSession> next) {
  auto ended = engine.session.with(
      [&](std::shared_ptr<SignInSession>& held) { return std::exchange(held, std::move(next)); });
  // Ended outside the slot's lock: its pass's abort may itself ask for the current sign-in.
  if (ended) ended->end();
}

bool remove_listed_keyring_entries(Engine& engine, platform::UnlockPrompt prompt) {
  const auto listed = [&] {
    return engine.settings.update([](const Settings& s) { return s.keyring_entries_to_remove; });
  };
  if (listed().empty()) return false;
  // Only outside the gate: a sign-in inside it may be writing one of these entries for itself (the
  // service may hand a device id out again), and its commit takes that device off the list.
  SignInGatePass gate = try_pass_sign_in_gate(engine.sign_in_gate);
  if (!gate.holds()) return false;
  const std::string service(context::kIdentifier);
  bool changed = false;
  bool unlisted = false;
  for (const std::string& device : listed()) {
    // The record's own device: its item that holds the current sign-in's token isn't over, and stays.
    // A record that names no token can't tell that item from the others: the device only leaves the
    // list.
    platform::KeepSecret keep;
    const bool untold = engine.settings.update([&](Settings& s) {
      if (s.device_id != device) return false;
      keep = keep_recorded_token(s);
      if (keep) return false;
      std::erase(s.keyring_entries_to_remove, device);
      return true;
    });
    if (untold) {
      unlisted = true;
      continue;
    }
    const Status removed = engine.credentials->remove(service, device, prompt, keep);
    // The user has answered the keyring's prompt (or none could be shown, or the program is quitting):
    // not again for the others.
    if (!removed &&
        (removed.error().kind == ErrorKind::locked || removed.error().kind == ErrorKind::cancelled))
      prompt = platform::UnlockPrompt::never;
    const EntryRemoval removal = engine.settings.entry_removal(device, removed);
    unlisted = unlisted || removal.unlisted;
    changed = changed || removal.sign_out_recorded;
  }
  // So that the list on disk shrinks too; one left there names an entry that has gone, which the
  // next try removes again at no cost.
  if (unlisted) {
    [[maybe_unused]] const Status saved = engine.settings.save();
  }
  return changed || unlisted;
}

void save_settings(Engine& engine) {
  const bool unrecorded = engine.settings.unrecorded_sign_out().has_value();
  const Status saved = engine.settings.save();
  // An unrecorded sign-out's device is always listed (local_sign_out, entry_removal), so the
  // retry below is also the keyring's half of recording it.
  const bool removed = remove_listed_keyring_entries(engine, platform::UnlockPrompt::never);
  // A notice goes.
  if ((unrecorded && saved) || removed) engine.app.publish_state(engine);
}

void record_sign_out_before_quit(Engine& engine) {
  if (engine.settings.unrecorded_sign_out()) {
    save_settings(engine);
  } else if (remove_listed_keyring_entries(engine, platform::UnlockPrompt::never)) {
    engine.app.publish_state(engine);
  }
}

void local_sign_out(Engine& engine) {
  // Unrecorded from here until settings.json or the keyring says so; an entry the keyring keeps is
  // listed for removal, which the save below keeps on disk.
  if (auto device_id = engine.settings.take_device()) {
    [[maybe_unused]] const EntryRemoval removal = engine.settings.entry_removal(
        *device_id, engine.credentials->remove(std::string(context::kIdentifier), *device_id));
  }
  // Its pass stops, and what it held (texts to send again among them) goes with it.
  replace_session(engine, nullptr);
  engine.settings.update([](Settings& s) {
    s.account.reset();
    s.consent_given = false;
  });
  [[maybe_unused]] const Status saved = engine.settings.save();
  engine.status.with([](SyncStatus& s) {
    s.error.reset();
    s.next_retry_at.reset();
  });
  // Not awaited: the flag applies from the next scan, whichever job runs before it.
  engine.collector.send([](Collector& c) { c.config.capture_content = false; });
  engine.app.publish_state(engine);
}

void record_progress(Engine& engine, const CollectorStatus& status, const std::vector<ToolTotals>& totals) {
  std::vector<ToolSyncState> tools;
  tools.reserve(status.tools.size());
  for (const ToolStatus& t : status.tools) {
    ToolSyncState s;
    s.last_scan_at = t.last_scan;
    s.tool = std::string(tool_as_str(t.tool));
    auto found =
        std::find_if(totals.begin(), totals.end(), [&](const ToolTotals& x) { return x.tool == t.tool; });
    if (found != totals.end()) {
      s.sessions_today = non_negative(found->sessions_today);
      s.tokens_today = non_negative(found->tokens_today);
      s.sessions_7d = non_negative(found->sessions_7d);
      s.tokens_7d = non_negative(found->tokens_7d);
    }
    s.backfill_done = t.files_done;
    s.backfill_total = t.files_total;
    s.errors = t.files_failed;
    s.files = t.files_total;
    s.detected = t.detected;
    tools.push_back(std::move(s));
  }
  engine.status.with([&](SyncStatus& s) { s.tools = std::move(tools); });
}

Result<Collector> open_collector(const std::filesystem::path& data_dir, std::uint32_t lookback_days,
                                 bool capture_content, const MonotonicClock& waiting) {
  auto opened = open_store(CollectorConfig{data_dir, std::nullopt, lookback_days, capture_content},
                           system_now, waiting);
  if (!opened && opened.error().kind == ErrorKind::store_busy)
    return fail(ErrorKind::store_busy, store_held_failure(data_dir));
  if (!opened) {
    return std::unexpected(
        Error{ErrorKind::store,
              store_open_failure(data_dir, inspect_store_folder(data_dir), opened.error().message)});
  }
  // The store holds the user's history: theirs alone, like the rest of the data directory.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const auto path = data_dir / (std::string(kStoreFileName) + suffix);
    ::chmod(path.c_str(), S_IRUSR | S_IWUSR);
  }
  return opened;
}

void on_watch_event(const LoopSender& loop, WatchEvent event) {
  if (event == WatchEvent::change) loop.send(LoopMessage::files_changed);
}

}  // namespace vigil::app
