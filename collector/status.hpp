#pragma once
// A per-tool summary of what the collector knows on this computer: whether the tool has data
// roots, what the last scan saw of its files, how many sessions are stored and how many rows
// still wait for the service. Only reads; a failed read shows as zero or absent, never an error.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "collector/tool.hpp"

namespace vigil {

class Collector;

struct ToolStatus {
  Tool tool = Tool::claude_code;
  bool detected = false;
  std::optional<std::filesystem::path> root;
  std::optional<std::string> last_scan;
  std::optional<std::string> last_error;
  std::uint32_t files_total = 0;
  std::uint32_t files_done = 0;
  std::uint32_t files_failed = 0;
  std::int64_t sessions = 0;
  std::int64_t pending = 0;

  friend bool operator==(const ToolStatus&, const ToolStatus&) = default;
};

struct CollectorStatus {
  std::vector<ToolStatus> tools;  // one per tool, in tool order
  bool capture_content = false;

  friend bool operator==(const CollectorStatus&, const CollectorStatus&) = default;
};

CollectorStatus collector_status(const Collector& collector);

}  // namespace vigil
