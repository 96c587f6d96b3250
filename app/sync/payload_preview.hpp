#pragma once
// The payload preview: the usage batch that the next upload would send for the first tool with
// pending rows, shown on the consent screen before the user agrees to uploading. Store work for the
// collector thread. Nothing is sent, and nothing is recorded: a preview that falls between an
// upload and its acknowledgement leaves that acknowledgement to settle its rows.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "base/result.hpp"
#include "collector/scan.hpp"

namespace vigil {
class Collector;
}

namespace vigil::app {

struct PayloadPreview {
  std::string json;                 // the batch as the upload writes it, indented, long lists cut
  std::optional<std::string> tool;  // the tool whose batch is shown; none when nothing is pending
  std::uint64_t sessions = 0;       // sessions of the whole batch, before the cut
  std::uint64_t rows = 0;           // usage_hourly rows of the whole batch, before the cut

  friend bool operator==(const PayloadPreview&, const PayloadPreview&) = default;
};

// At most this many scans while nothing is pending and some tool's history import is unfinished.
inline constexpr int kPreviewScans = 50;
// Elements shown of each of the lists sessions, usage_hourly, commits and pr_links.
inline constexpr std::size_t kPreviewRows = 2;

// The first tool in tool order that has a usage batch. While none has, scans (its error ends the
// job) until some batch is pending, no tool's history import is left unfinished, or 50 scans ran.
// An error in building the shown batch is the job's error; `json` empty and `tool` none when no
// tool has anything to upload.
Result<PayloadPreview> payload_preview_job(Collector& collector, const ScanClocks& clocks = {});

// The command's answer: {"json", "tool" (or null), "sessions", "rows"} in that order.
Json payload_preview_value(const PayloadPreview& preview);

}  // namespace vigil::app
