#pragma once
// A Codex rollout as the sync tests lay one out in a home: one session whose one response was
// written an hour ago, so it lies inside every look-back whenever the test runs.
#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "base/time.hpp"

namespace vigil::test {

// The lines of a rollout of session `id` (working folder /home/dev/<id>, model gpt-5, 100 tokens in
// and 30 out).
inline std::string codex_rollout_an_hour_ago(const std::string& id) {
  using nlohmann::json;
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  const std::string at = format_time(now.count() - 3'600'000).value();
  const json total = {{"input_tokens", 100},
                      {"cached_input_tokens", 0},
                      {"output_tokens", 30},
                      {"reasoning_output_tokens", 0},
                      {"total_tokens", 130}};
  const json records[] = {
      {{"timestamp", at},
       {"type", "session_meta"},
       {"payload", {{"id", id}, {"timestamp", at}, {"cwd", "/home/dev/" + id}}}},
      {{"timestamp", at}, {"type", "turn_context"}, {"payload", {{"model", "gpt-5"}}}},
      {{"timestamp", at},
       {"type", "event_msg"},
       {"payload",
        {{"type", "token_count"}, {"info", {{"last_token_usage", total}, {"total_token_usage", total}}}}}}};
  std::string out;
  for (const json& r : records) out += r.dump() + "\n";
  return out;
}

}  // namespace vigil::test
