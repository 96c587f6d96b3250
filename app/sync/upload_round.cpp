#include "app/sync/upload_round.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "app/api/endpoints.hpp"
#include "app/sync/collector_jobs.hpp"
#include "app/sync/engine.hpp"
#include "app/sync/run_on_collector.hpp"
#include "collector/insights/tool_totals.hpp"
#include "collector/outbox.hpp"
#include "collector/outbox_json.hpp"

// GCC 12 inlines Asio's frame allocation in these coroutines and then takes the frame's own
// operator delete for a mismatch with the global operator new inside it (GCC bug 109224, a false
// positive: Asio pairs them itself).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace vigil::app {
namespace {

std::unexpected<api::ApiError> local_error(const Error& error) {
  return api::attention("Local data error: " + error.message);
}

// What a round works with: the engine, the sign-in it runs for and the client it started with.
struct RoundContext {
  Engine& engine;
  SignInSession& session;
  const api::ApiClient& client;
  const WallClockMs& now_ms;
  const std::string& token() const { return session.token(); }
  // The session's personal accounts while texts may leave with its token: the session lets them,
  // and the store was reset for that token, so nothing another sign-in left in it goes too.
  std::optional<std::set<std::string>> text_filter() const {
    if (store_not_reset_for(engine, session)) return std::nullopt;
    return session.text_filter();
  }
};

// Which of a tool's texts stay home: the session's personal accounts as they were read, and the
// ids, as stored, of the tool's sessions that belong to them.
struct TextGate {
  std::set<std::string> personal;
  std::set<std::string> withheld;

  // Whether texts may still go out under this gate: the session still allows texts and names
  // the same personal accounts (an account marked personal since needs a new gate).
  bool holds(const RoundContext& round) const { return round.text_filter() == personal; }
  bool keeps_home(const std::string& stored_session_id) const { return withheld.contains(stored_session_id); }
};

// The tool's gate for the session's personal accounts as they are now; none while texts may not
// go out. A filter that cannot read every account fails the round: texts never go out on a
// partial list.
asio::awaitable<api::ApiResult<std::optional<TextGate>>> text_gate(const RoundContext& round, Tool tool) {
  auto personal = round.text_filter();
  if (!personal) co_return std::optional<TextGate>{};
  auto job = run_on_collector(round.engine.collector, [tool, refs = *personal](Collector& c) {
    return session_account_refs(c, tool, refs);
  });
  auto withheld = co_await std::move(job);
  if (!withheld) co_return local_error(withheld.error());
  co_return std::optional<TextGate>{TextGate{*std::move(personal), *std::move(withheld)}};
}

// Settles a batch whose upload the service took, while the round's sign-in is still the device's:
// rows a newer sign-in made pending again are that sign-in's to send.
asio::awaitable<api::ApiResult<void>> acknowledge(const RoundContext& round, std::string batch_id) {
  if (!is_current(round.engine, round.session)) co_return std::unexpected(sign_in_over());
  auto ack = run_on_collector(round.engine.collector,
                              [id = std::move(batch_id)](Collector& c) { return ack_batch(c, id); });
  auto acked = co_await std::move(ack);
  if (!acked) co_return local_error(acked.error());
  co_return api::ApiResult<void>{};
}

bool same_counts(const api::Accepted& a, const IngestBatch& b) {
  return a.sessions == b.sessions.size() && a.usage_hourly == b.usage_hourly.size() &&
         a.commits == b.commits.size() && a.pr_links == b.pr_links.size();
}

bool listed(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Sends the tool's queued retry items again, in chunks; entries expired, or of sessions that now
// belong to a personal account, are dropped unsent. Entries taken out and not settled go back to
// the queue's end, unless texts may no longer go out or capture has been off since they were
// taken (the session refuses them then: the queue they came from has been emptied).
asio::awaitable<api::ApiResult<void>> flush_retries(const RoundContext& round, Tool tool,
                                                    RoundReport& report) {
  auto taken = round.session.take_retries(tool);
  std::vector<ContentRetryEntry>& kept = taken.entries;
  const std::uint64_t now = round.now_ms();
  std::erase_if(kept, [now](const ContentRetryEntry& e) { return retry_expired(e.queued_at, now); });
  std::size_t at = 0;
  const auto put_back = [&] {
    round.session.queue_retries({std::make_move_iterator(kept.begin() + static_cast<std::ptrdiff_t>(at)),
                                 std::make_move_iterator(kept.end())},
                                taken.capture_offs);
  };

  std::optional<TextGate> gate;
  const std::string tool_name(tool_as_str(tool));
  while (at < kept.size()) {
    // Before every chunk: capture turned off since the take (even when on again by now) or the
    // sign-in ended leaves the rest unsent; an account marked personal since the last chunk keeps
    // its texts home from this one on.
    if (round.session.capture_offs() != taken.capture_offs) co_return api::ApiResult<void>{};
    if (!gate || !gate->holds(round)) {
      auto next = text_gate(round, tool);
      auto opened = co_await std::move(next);
      if (!opened) {
        put_back();
        co_return std::unexpected(std::move(opened).error());
      }
      if (!*opened) co_return api::ApiResult<void>{};
      gate = *std::move(opened);
      kept.erase(std::remove_if(kept.begin() + static_cast<std::ptrdiff_t>(at), kept.end(),
                                [&](const ContentRetryEntry& e) { return gate->keeps_home(e.session_id); }),
                 kept.end());
      continue;
    }
    const std::size_t n = std::min(kRetryChunk, kept.size() - at);
    std::vector<std::string> items;
    items.reserve(n);
    for (std::size_t i = at; i < at + n; ++i) items.push_back(kept[i].item);
    auto upload = api::upload_content_text(round.client, round.token(), retry_body(tool_name, items));
    auto answer = co_await std::move(upload);
    if (!answer || !answer->accounts_for(n)) {
      put_back();
      if (!answer) co_return std::unexpected(std::move(answer).error());
      co_return api::offline(kFewerItemsText);
    }
    std::vector<ContentRetryEntry> again;
    for (std::size_t i = at; i < at + n; ++i) {
      if (listed(answer->retry_item_ids, kept[i].item_id)) again.push_back(std::move(kept[i]));
    }
    round.session.queue_retries(std::move(again), taken.capture_offs);
    at += n;
    report.settled = true;
  }
  co_return api::ApiResult<void>{};
}

// Uploads the tool's pending captured texts, batch by batch, without those of personal accounts'
// sessions, which are acknowledged (removed) unsent. Stops, leaving the rest in the store, as
// soon as texts may no longer go out.
asio::awaitable<api::ApiResult<void>> upload_content_batches(const RoundContext& round, Tool tool,
                                                             RoundReport& report) {
  for (;;) {
    if (!round.text_filter()) co_return api::ApiResult<void>{};
    auto build = run_on_collector(round.engine.collector,
                                  [tool](Collector& c) { return build_content_batch(c, tool); });
    auto batch = co_await std::move(build);
    if (!batch) co_return local_error(batch.error());
    if (!*batch) co_return api::ApiResult<void>{};
    ContentBatch& b = **batch;
    auto next = text_gate(round, tool);
    auto gate = co_await std::move(next);
    if (!gate) co_return std::unexpected(std::move(gate).error());
    if (!*gate) co_return api::ApiResult<void>{};
    std::erase_if(b.items,
                  [&](const ContentBatchItem& item) { return (*gate)->keeps_home(item.stored_session_id); });

    if (!b.items.empty()) {
      // What the service asks for again joins the queue only if capture stays on from here on.
      const std::uint64_t capture_offs = round.session.capture_offs();
      // The last look before the texts leave: an account marked personal while the batch was
      // filtered means filtering it again (the batch is built anew, as nothing settled it).
      if (!(*gate)->holds(round)) continue;
      auto upload = api::upload_content_text(round.client, round.token(), write_content_body(b));
      auto answer = co_await std::move(upload);
      if (!answer) co_return std::unexpected(std::move(answer).error());
      if (!answer->accounts_for(b.items.size())) co_return api::offline(kFewerItemsText);
      if (!answer->retry_item_ids.empty()) {
        const std::uint64_t now = round.now_ms();
        std::vector<ContentRetryEntry> again;
        for (const ContentBatchItem& item : b.items) {
          if (!listed(answer->retry_item_ids, item.item_id)) continue;
          again.push_back({write_content_item(item), item.stored_session_id, item.item_id, tool, now});
        }
        round.session.queue_retries(std::move(again), capture_offs);
      }
    }
    auto ack = acknowledge(round, b.batch_id);
    auto acked = co_await std::move(ack);
    if (!acked) co_return acked;
    report.settled = true;
  }
}

}  // namespace

api::ApiError sign_in_over() {
  return api::ApiError{ErrorKind::cancelled, "You're signed out.", 0, {}, {}};
}

bool retry_expired(std::uint64_t queued_at, std::uint64_t now) {
  // A clock set back makes an entry look queued in the future: it is as young as can be, not
  // expired (the plain difference would wrap and drop the whole queue).
  return now > queued_at && now - queued_at >= kRetryLifetimeMs;
}

std::string retry_body(std::string_view tool, const std::vector<std::string>& items) {
  std::string body = R"({"schema":1,"tool":")";
  body += tool;  // a tool name: lowercase letters and underscores only
  body += R"(","items":[)";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) body += ',';
    body += items[i];
  }
  body += "]}";
  return body;
}

asio::awaitable<api::ApiResult<RoundReport>> upload_round(Engine& engine,
                                                          std::shared_ptr<SignInSession> session,
                                                          WallClockMs now_ms) {
  const api::ApiClient client = client_snapshot(engine);
  const RoundContext round{engine, *session, client, now_ms};
  RoundReport report;
  for (const Tool tool : kAllTools) {
    // A sign-in that ended where nothing was left to send (a tool without usage, texts that may
    // no longer go) still ends the round as over, never as a success.
    if (!is_current(engine, *session)) co_return std::unexpected(sign_in_over());
    bool usage_acknowledged = false;
    for (;;) {
      auto build =
          run_on_collector(engine.collector, [tool](Collector& c) { return build_usage_batch(c, tool); });
      auto batch = co_await std::move(build);
      if (!batch) co_return local_error(batch.error());
      if (!*batch) break;
      const IngestBatch& b = **batch;
      if (!is_current(engine, *session)) co_return std::unexpected(sign_in_over());
      auto upload = api::upload_usage_text(client, round.token(), write_ingest_body(b));
      auto accepted = co_await std::move(upload);
      if (!accepted) co_return std::unexpected(std::move(accepted).error());
      if (!same_counts(*accepted, b)) co_return api::offline(kFewerRowsText);
      auto ack = acknowledge(round, b.batch_id);
      auto acked = co_await std::move(ack);
      if (!acked) co_return std::unexpected(std::move(acked).error());
      usage_acknowledged = true;
      report.settled = true;
    }
    if (usage_acknowledged) {
      auto flush = flush_retries(round, tool, report);
      auto flushed = co_await std::move(flush);
      if (!flushed) co_return std::unexpected(std::move(flushed).error());
    }
    auto upload = upload_content_batches(round, tool, report);
    auto sent = co_await std::move(upload);
    if (!sent) co_return std::unexpected(std::move(sent).error());
  }
  if (!is_current(engine, *session)) co_return std::unexpected(sign_in_over());
  co_return report;
}

}  // namespace vigil::app
