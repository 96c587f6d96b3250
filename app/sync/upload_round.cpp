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
// belong to a personal account, are dropped unsent.
asio::awaitable<api::ApiResult<void>> flush_retries(Engine& engine, const api::ApiClient& client,
                                                    const std::string& token, Tool tool,
                                                    const std::set<std::string>& personal, std::uint64_t now,
                                                    RoundReport& report) {
  std::vector<ContentRetryEntry> kept;
  engine.status.with([&](SyncStatus& s) {
    std::vector<ContentRetryEntry> others;
    for (auto& entry : s.content_retry_queue) {
      (entry.tool == tool ? kept : others).push_back(std::move(entry));
    }
    s.content_retry_queue = std::move(others);
  });
  std::erase_if(kept, [now](const ContentRetryEntry& e) { return now - e.queued_at >= kRetryLifetimeMs; });
  if (kept.empty()) co_return api::ApiResult<void>{};
  auto withheld_job = run_on_collector(
      engine.collector, [tool, personal](Collector& c) { return session_account_refs(c, tool, personal); });
  auto withheld = co_await std::move(withheld_job);
  if (!withheld) co_return local_error(withheld.error());
  std::erase_if(kept, [&](const ContentRetryEntry& e) { return withheld->contains(e.session_id); });

  const std::string tool_name(tool_as_str(tool));
  for (std::size_t at = 0; at < kept.size();) {
    const std::size_t n = std::min(kRetryChunk, kept.size() - at);
    std::vector<std::string> items;
    items.reserve(n);
    for (std::size_t i = at; i < at + n; ++i) items.push_back(kept[i].item);
    auto upload = api::upload_content_text(client, token, retry_body(tool_name, items));
    auto answer = co_await std::move(upload);
    if (answer && answer->accounts_for(n)) {
      engine.status.with([&](SyncStatus& s) {
        for (std::size_t i = at; i < at + n; ++i) {
          if (listed(answer->retry_item_ids, kept[i].item_id))
            s.content_retry_queue.push_back(std::move(kept[i]));
        }
      });
      at += n;
      report.settled = true;
      continue;
    }
    engine.status.with([&](SyncStatus& s) {
      for (std::size_t i = at; i < kept.size(); ++i) s.content_retry_queue.push_back(std::move(kept[i]));
    });
    if (!answer) co_return std::unexpected(std::move(answer).error());
    co_return api::offline(kFewerItemsText);
  }
  co_return api::ApiResult<void>{};
}

// Uploads the tool's pending captured texts, batch by batch, without those of personal accounts'
// sessions, which are acknowledged (removed) unsent.
asio::awaitable<api::ApiResult<void>> upload_content_batches(Engine& engine, const api::ApiClient& client,
                                                             const std::string& token, Tool tool,
                                                             const std::set<std::string>& personal,
                                                             const WallClockMs& now_ms, RoundReport& report) {
  for (;;) {
    auto build =
        run_on_collector(engine.collector, [tool](Collector& c) { return build_content_batch(c, tool); });
    auto batch = co_await std::move(build);
    if (!batch) co_return local_error(batch.error());
    if (!*batch) co_return api::ApiResult<void>{};
    ContentBatch& b = **batch;
    auto withheld_job = run_on_collector(
        engine.collector, [tool, personal](Collector& c) { return session_account_refs(c, tool, personal); });
    auto withheld = co_await std::move(withheld_job);
    if (!withheld) co_return local_error(withheld.error());
    std::erase_if(b.items, [&](const ContentBatchItem& item) { return withheld->contains(item.session_id); });

    if (!b.items.empty()) {
      auto upload = api::upload_content_text(client, token, write_content_body(b));
      auto answer = co_await std::move(upload);
      if (!answer) co_return std::unexpected(std::move(answer).error());
      if (!answer->accounts_for(b.items.size())) co_return api::offline(kFewerItemsText);
      if (!answer->retry_item_ids.empty()) {
        const std::uint64_t now = now_ms();
        engine.status.with([&](SyncStatus& s) {
          for (const ContentBatchItem& item : b.items) {
            if (!listed(answer->retry_item_ids, item.item_id)) continue;
            s.content_retry_queue.push_back(
                {write_content_item(item), item.session_id, item.item_id, tool, now});
          }
          bound_queue(s.content_retry_queue);
        });
      }
    }
    auto ack =
        run_on_collector(engine.collector, [id = b.batch_id](Collector& c) { return ack_batch(c, id); });
    auto acked = co_await std::move(ack);
    if (!acked) co_return local_error(acked.error());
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
  // Conversation text goes out only while the policy held now has capture on; decided once.
  const bool capture_on = engine.status.with([](const SyncStatus& s) {
    return s.content_capture != nullptr && capture_enabled(*s.content_capture);
  });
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
      auto upload = api::upload_usage_text(client, token, write_ingest_body(b));
      auto accepted = co_await std::move(upload);
      if (!accepted) co_return std::unexpected(std::move(accepted).error());
      if (!same_counts(*accepted, b)) co_return api::offline(kFewerRowsText);
      auto ack =
          run_on_collector(engine.collector, [id = b.batch_id](Collector& c) { return ack_batch(c, id); });
      auto acked = co_await std::move(ack);
      if (!acked) co_return local_error(acked.error());
      usage_acknowledged = true;
      report.settled = true;
    }
    if (!capture_on) continue;
    auto personal = engine.status.with([](const SyncStatus& s) { return s.personal_account_refs; });
    if (!personal) continue;  // not known yet: no text of this tool goes out before it is
    if (usage_acknowledged) {
      auto flush = flush_retries(engine, client, token, tool, *personal, now_ms(), report);
      auto flushed = co_await std::move(flush);
      if (!flushed) co_return std::unexpected(std::move(flushed).error());
    }
    auto upload = upload_content_batches(engine, client, token, tool, *personal, now_ms, report);
    auto sent = co_await std::move(upload);
    if (!sent) co_return std::unexpected(std::move(sent).error());
  }
  co_return report;
}

}  // namespace vigil::app
