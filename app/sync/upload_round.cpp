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

// What the round ends with once the sign-in it runs for is over (signed out, or signed in again):
// nothing more goes out or is acknowledged with its token, and nothing is shown for it.
std::unexpected<api::ApiError> sign_in_over() {
  return std::unexpected(api::ApiError{ErrorKind::cancelled, "You're signed out.", 0, {}, {}});
}

bool is_current(Engine& engine, const std::string& token) {
  return engine.token.get() == token;
}

// Whether texts may go out now for the round's sign-in: it is still the device's, the policy held
// has capture on and the personal accounts are known. Asked before every upload of texts and
// before anything goes back into the retry queue, so that turning capture off or signing out
// stops a round under way and an emptied queue stays empty. With the status lock held (the
// token lock comes after it).
bool texts_allowed(Engine& engine, const SyncStatus& s, const std::string& token) {
  return s.content_capture != nullptr && capture_enabled(*s.content_capture) && s.personal_account_refs &&
         engine.token.get() == token;
}

bool texts_may_go(Engine& engine, const std::string& token) {
  return engine.status.with([&](const SyncStatus& s) { return texts_allowed(engine, s, token); });
}

// The personal accounts while texts may go out; none otherwise.
std::optional<std::set<std::string>> personal_accounts(Engine& engine, const std::string& token) {
  return engine.status.with([&](const SyncStatus& s) -> std::optional<std::set<std::string>> {
    if (!texts_allowed(engine, s, token)) return std::nullopt;
    return s.personal_account_refs;
  });
}

// The ids, as stored, of the tool's sessions that belong to personal accounts. A filter that
// cannot read every account fails the round: texts never go out on a partial list.
asio::awaitable<api::ApiResult<std::set<std::string>>> withheld_sessions(Engine& engine, Tool tool,
                                                                         std::set<std::string> personal) {
  auto job = run_on_collector(engine.collector, [tool, personal = std::move(personal)](Collector& c) {
    return session_account_refs(c, tool, personal);
  });
  auto withheld = co_await std::move(job);
  if (!withheld) co_return local_error(withheld.error());
  co_return *std::move(withheld);
}

// Settles a batch whose upload the service took, while the round's sign-in is still the device's:
// rows a newer sign-in made pending again are that sign-in's to send.
asio::awaitable<api::ApiResult<void>> acknowledge(Engine& engine, const std::string& token,
                                                  std::string batch_id) {
  if (!is_current(engine, token)) co_return sign_in_over();
  auto ack = run_on_collector(engine.collector,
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

void bound_queue(std::vector<ContentRetryEntry>& queue) {
  if (queue.size() > kRetryQueueBound) {
    queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(queue.size() - kRetryQueueBound));
  }
}

// Sends the tool's queued retry items again, in chunks; entries expired, or of sessions that now
// belong to a personal account, are dropped unsent. Entries taken out and not settled go back to
// the queue's end, unless texts may no longer go out (the queue was emptied for that).
asio::awaitable<api::ApiResult<void>> flush_retries(Engine& engine, const api::ApiClient& client,
                                                    const std::string& token, Tool tool, std::uint64_t now,
                                                    RoundReport& report) {
  std::vector<ContentRetryEntry> kept;
  std::optional<std::set<std::string>> personal;
  engine.status.with([&](SyncStatus& s) {
    if (!texts_allowed(engine, s, token)) return;
    personal = s.personal_account_refs;
    std::vector<ContentRetryEntry> others;
    for (auto& entry : s.content_retry_queue) {
      (entry.tool == tool ? kept : others).push_back(std::move(entry));
    }
    s.content_retry_queue = std::move(others);
  });
  std::erase_if(kept, [now](const ContentRetryEntry& e) { return now - e.queued_at >= kRetryLifetimeMs; });
  if (kept.empty()) co_return api::ApiResult<void>{};
  const auto put_back = [&](std::size_t from) {
    engine.status.with([&](SyncStatus& s) {
      if (!texts_allowed(engine, s, token)) return;
      for (std::size_t i = from; i < kept.size(); ++i) s.content_retry_queue.push_back(std::move(kept[i]));
    });
  };

  auto filter = withheld_sessions(engine, tool, *std::move(personal));
  auto withheld = co_await std::move(filter);
  if (!withheld) {
    put_back(0);
    co_return std::unexpected(std::move(withheld).error());
  }
  std::erase_if(kept, [&](const ContentRetryEntry& e) { return withheld->contains(e.session_id); });

  const std::string tool_name(tool_as_str(tool));
  for (std::size_t at = 0; at < kept.size();) {
    // Capture turned off or the sign-in ended since the last chunk: the rest stays unsent.
    if (!texts_may_go(engine, token)) co_return api::ApiResult<void>{};
    const std::size_t n = std::min(kRetryChunk, kept.size() - at);
    std::vector<std::string> items;
    items.reserve(n);
    for (std::size_t i = at; i < at + n; ++i) items.push_back(kept[i].item);
    auto upload = api::upload_content_text(client, token, retry_body(tool_name, items));
    auto answer = co_await std::move(upload);
    if (answer && answer->accounts_for(n)) {
      engine.status.with([&](SyncStatus& s) {
        if (!texts_allowed(engine, s, token)) return;
        for (std::size_t i = at; i < at + n; ++i) {
          if (listed(answer->retry_item_ids, kept[i].item_id))
            s.content_retry_queue.push_back(std::move(kept[i]));
        }
      });
      at += n;
      report.settled = true;
      continue;
    }
    put_back(at);
    if (!answer) co_return std::unexpected(std::move(answer).error());
    co_return api::offline(kFewerItemsText);
  }
  co_return api::ApiResult<void>{};
}

// Uploads the tool's pending captured texts, batch by batch, without those of personal accounts'
// sessions, which are acknowledged (removed) unsent. Stops, leaving the rest in the store, as
// soon as texts may no longer go out.
asio::awaitable<api::ApiResult<void>> upload_content_batches(Engine& engine, const api::ApiClient& client,
                                                             const std::string& token, Tool tool,
                                                             const WallClockMs& now_ms, RoundReport& report) {
  for (;;) {
    auto personal = personal_accounts(engine, token);
    if (!personal) co_return api::ApiResult<void>{};
    auto build =
        run_on_collector(engine.collector, [tool](Collector& c) { return build_content_batch(c, tool); });
    auto batch = co_await std::move(build);
    if (!batch) co_return local_error(batch.error());
    if (!*batch) co_return api::ApiResult<void>{};
    ContentBatch& b = **batch;
    auto filter = withheld_sessions(engine, tool, *std::move(personal));
    auto withheld = co_await std::move(filter);
    if (!withheld) co_return std::unexpected(std::move(withheld).error());
    std::erase_if(b.items,
                  [&](const ContentBatchItem& item) { return withheld->contains(item.stored_session_id); });

    if (!b.items.empty()) {
      if (!texts_may_go(engine, token)) co_return api::ApiResult<void>{};
      auto upload = api::upload_content_text(client, token, write_content_body(b));
      auto answer = co_await std::move(upload);
      if (!answer) co_return std::unexpected(std::move(answer).error());
      if (!answer->accounts_for(b.items.size())) co_return api::offline(kFewerItemsText);
      if (!answer->retry_item_ids.empty()) {
        const std::uint64_t now = now_ms();
        engine.status.with([&](SyncStatus& s) {
          if (!texts_allowed(engine, s, token)) return;
          for (const ContentBatchItem& item : b.items) {
            if (!listed(answer->retry_item_ids, item.item_id)) continue;
            s.content_retry_queue.push_back(
                {write_content_item(item), item.stored_session_id, item.item_id, tool, now});
          }
          bound_queue(s.content_retry_queue);
        });
      }
    }
    auto ack = acknowledge(engine, token, b.batch_id);
    auto acked = co_await std::move(ack);
    if (!acked) co_return acked;
    report.settled = true;
  }
}

}  // namespace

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

asio::awaitable<api::ApiResult<RoundReport>> upload_round(Engine& engine, std::string token,
                                                          WallClockMs now_ms) {
  const api::ApiClient client = client_snapshot(engine);
  RoundReport report;
  for (const Tool tool : kAllTools) {
    bool usage_acknowledged = false;
    for (;;) {
      auto build =
          run_on_collector(engine.collector, [tool](Collector& c) { return build_usage_batch(c, tool); });
      auto batch = co_await std::move(build);
      if (!batch) co_return local_error(batch.error());
      if (!*batch) break;
      const IngestBatch& b = **batch;
      if (!is_current(engine, token)) co_return sign_in_over();
      auto upload = api::upload_usage_text(client, token, write_ingest_body(b));
      auto accepted = co_await std::move(upload);
      if (!accepted) co_return std::unexpected(std::move(accepted).error());
      if (!same_counts(*accepted, b)) co_return api::offline(kFewerRowsText);
      auto ack = acknowledge(engine, token, b.batch_id);
      auto acked = co_await std::move(ack);
      if (!acked) co_return std::unexpected(std::move(acked).error());
      usage_acknowledged = true;
      report.settled = true;
    }
    if (usage_acknowledged) {
      auto flush = flush_retries(engine, client, token, tool, now_ms(), report);
      auto flushed = co_await std::move(flush);
      if (!flushed) co_return std::unexpected(std::move(flushed).error());
    }
    auto upload = upload_content_batches(engine, client, token, tool, now_ms, report);
    auto sent = co_await std::move(upload);
    if (!sent) co_return std::unexpected(std::move(sent).error());
  }
  co_return report;
}

}  // namespace vigil::app
