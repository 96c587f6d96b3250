#include "app/sync/payload_preview.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "collector/collector.hpp"
#include "collector/outbox.hpp"
#include "collector/outbox_json.hpp"
#include "collector/status.hpp"

namespace vigil::app {
namespace {

// The preview's build: the same rows an upload would take, without replacing the upload's record.
Result<std::optional<IngestBatch>> preview_batch(Collector& collector, Tool tool) {
  return build_usage_batch(collector, tool, BatchPurpose::preview);
}

bool any_batch_pending(Collector& collector) {
  return std::ranges::any_of(kAllTools, [&](Tool tool) {
    auto batch = preview_batch(collector, tool);
    return batch && batch->has_value();  // a failing build counts as nothing pending here
  });
}

bool backfill_unfinished(const Collector& collector) {
  const auto status = collector_status(collector);
  return std::ranges::any_of(status.tools, [](const ToolStatus& t) { return t.files_done < t.files_total; });
}

}  // namespace

Result<PayloadPreview> payload_preview_job(Collector& collector, const ScanClocks& clocks) {
  // A first start may have imported nothing yet: give the history import a chance to find rows
  // (but none more once the program is ending).
  for (int scans = 0;
       scans < kPreviewScans && !collector.stop.stop_requested() && !any_batch_pending(collector);) {
    VIGIL_TRY(scan(collector, clocks));
    ++scans;
    if (!backfill_unfinished(collector)) break;
  }

  for (const Tool tool : kAllTools) {
    VIGIL_TRY_ASSIGN(auto batch, preview_batch(collector, tool));
    if (!batch) continue;
    return PayloadPreview{
        .json = write_ingest_preview(*batch, kPreviewRows),
        .tool = batch->tool,
        .sessions = batch->sessions.size(),
        .rows = batch->usage_hourly.size(),
    };
  }
  return PayloadPreview{};
}

Json payload_preview_value(const PayloadPreview& preview) {
  Json out = Json::object();
  out["json"] = preview.json;
  out["tool"] = preview.tool ? Json(*preview.tool) : Json(nullptr);
  out["sessions"] = preview.sessions;
  out["rows"] = preview.rows;
  return out;
}

}  // namespace vigil::app
