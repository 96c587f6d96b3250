#include "app/sync/preview_commands.hpp"

#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>
#include <vector>

#include "app/sync/collector_thread.hpp"
#include "app/sync/payload_preview.hpp"
#include "collector/collector.hpp"
#include "collector/insights/tool_totals.hpp"

namespace vigil::app {
namespace {

constexpr std::string_view kCrashed = kCollectorCrashed;

// The call a job answers. Dropped unanswered, with the job that held it, it answers the crash
// sentence: the page then hears why nothing came instead of waiting for ever.
class PendingAnswer {
 public:
  explicit PendingAnswer(context::CommandCall call)
      : call_(std::make_unique<context::CommandCall>(std::move(call))) {}
  PendingAnswer(PendingAnswer&&) noexcept = default;
  PendingAnswer& operator=(PendingAnswer&&) noexcept = default;
  PendingAnswer(const PendingAnswer&) = delete;
  PendingAnswer& operator=(const PendingAnswer&) = delete;
  ~PendingAnswer() {
    if (call_) call_->reply().error(Error{ErrorKind::internal, std::string(kCrashed)});
  }

  void answer(Result<Json> result) {
    const auto call = std::exchange(call_, nullptr);
    if (result) {
      call->reply().ok(*result);
    } else {
      call->reply().error(std::move(result.error()));
    }
  }

 private:
  std::unique_ptr<context::CommandCall> call_;
};

// A command whose whole work is `work` on the collector thread.
template <class Work>
context::CommandHandler collector_command(CollectorJobSender send, Work work) {
  return context::task_command([send = std::move(send), work](context::CommandCall call) {
    send([work, pending = PendingAnswer(std::move(call))](Collector& collector) mutable {
      pending.answer(work(collector));
    });
  });
}

// The answer of recent_sessions: one object per row, in the order received, newest first.
Json recent_sessions_value(const std::vector<RecentSession>& rows) {
  Json out = Json::array();
  for (const auto& r : rows) {
    Json row = Json::object();
    row["tool"] = tool_as_str(r.tool);
    row["project"] = r.project;
    row["model"] = r.model;
    row["tokens"] = r.tokens;
    row["last_activity_at"] = r.last_activity_at;
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace

void register_preview_commands(context::CommandRegistry& registry, CollectorJobSender send) {
  registry.add("preview_payload", collector_command(send, [](Collector& collector) -> Result<Json> {
                 VIGIL_TRY_ASSIGN(const auto preview, payload_preview_job(collector));
                 return payload_preview_value(preview);
               }));
  registry.add("recent_sessions", collector_command(send, [](Collector& collector) -> Result<Json> {
                 VIGIL_TRY_ASSIGN(const auto rows, recent_sessions_query(collector));
                 return recent_sessions_value(rows);
               }));
}

}  // namespace vigil::app
