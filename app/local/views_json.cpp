/*
 * Turns the local-data views into the JSON objects that the commands answer with. Every cost and
 * share goes through cost(), which writes null when the value is absent and also when it is NaN or
 * infinite. Other optional fields go through optional(), which writes null only when the value is
 * absent. Session rows are written recursively, so subagent rows take the same shape as their
 * parent.
 */
#include "app/local/views_json.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

#include "collector/tokens.hpp"

namespace vigil::app::local {
namespace {

Json cost(const std::optional<double>& v) {
  // A non-finite value is written as null, the same as a missing cost.
  if (!v || !std::isfinite(*v)) return nullptr;
  return *v;
}

template <class T>
Json optional(const std::optional<T>& v) {
  if (!v) return nullptr;
  return *v;
}

Json turn_json(const Turn& t) {
  Json j = Json::object();
  j["at"] = optional(t.at);
  j["kind"] = turn_kind_name(t.kind);
  j["text"] = t.text;
  j["model"] = optional(t.model);
  j["tool_name"] = optional(t.tool_name);
  // A turn without token counts gets a null `tokens`, not an object of zeros.
  if (t.tokens) {
    Json tokens = Json::object();
    tokens["input"] = t.tokens->input;
    tokens["output"] = t.tokens->output;
    tokens["cache_read"] = t.tokens->cache_read;
    tokens["cache_write"] = t.tokens->cache_write;
    j["tokens"] = std::move(tokens);
  } else {
    j["tokens"] = nullptr;
  }
  j["cost_usd"] = cost(t.cost_usd);
  return j;
}

}  // namespace

Json overview_json(const StatsOverview& o) {
  Json j = Json::object();
  j["cost_usd"] = cost(o.cost_usd);
  j["unpriced_tokens"] = o.unpriced_tokens;
  Json tokens = Json::object();
  tokens["input"] = o.tokens.input;
  tokens["output"] = o.tokens.output;
  tokens["cache_read"] = o.tokens.cache_read;
  tokens["cache_write"] = o.tokens.cache_write;
  tokens["reasoning"] = o.tokens.reasoning;
  j["tokens"] = std::move(tokens);
  j["sessions"] = o.sessions;
  j["requests"] = o.requests;
  j["active_hours"] = o.active_hours;
  j["bucket"] = o.bucket;
  Json buckets = Json::array();
  for (const auto& b : o.buckets) {
    Json e = Json::object();
    e["start"] = b.start;
    e["cost_usd"] = cost(b.cost_usd);
    e["tokens"] = b.tokens;
    e["requests"] = b.requests;
    Json by_tool = Json::object();
    // These are unrounded per-tool sums, 0 for a tool with no priced rows, and they pass through
    // the same null rule for non-finite values.
    for (const auto& [tool, c] : b.by_tool) by_tool[tool] = cost(c);
    e["by_tool"] = std::move(by_tool);
    buckets.push_back(std::move(e));
  }
  j["buckets"] = std::move(buckets);
  Json by_tool = Json::array();
  for (const auto& t : o.by_tool) {
    Json e = Json::object();
    e["tool"] = t.tool;
    e["cost_usd"] = cost(t.cost_usd);
    e["tokens"] = t.tokens;
    e["sessions"] = t.sessions;
    e["requests"] = t.requests;
    e["active_hours"] = t.active_hours;
    e["cache_read"] = t.cache_read;
    by_tool.push_back(std::move(e));
  }
  j["by_tool"] = std::move(by_tool);
  j["tools_detected"] = o.tools_detected;
  Json last = Json::object();
  for (const auto& [tool, at] : o.tools_last_active) last[tool] = at;
  j["tools_last_active"] = std::move(last);
  return j;
}

Json model_stats_json(const std::vector<ModelStats>& rows) {
  Json out = Json::array();
  for (const auto& r : rows) {
    Json j = Json::object();
    j["model"] = r.model;
    j["tool"] = r.tool;
    j["cost_usd"] = cost(r.cost_usd);
    j["tokens"] = r.tokens;
    j["requests"] = r.requests;
    // The share follows the cost rule, so a non-finite share is written as null.
    j["share"] = cost(r.share);
    out.push_back(std::move(j));
  }
  return out;
}

Json project_stats_json(const std::vector<ProjectStats>& rows) {
  Json out = Json::array();
  for (const auto& r : rows) {
    Json j = Json::object();
    j["project"] = r.project;
    j["tools"] = r.tools;
    j["cost_usd"] = cost(r.cost_usd);
    j["sessions"] = r.sessions;
    j["requests"] = r.requests;
    j["tokens"] = r.tokens;
    j["last_active"] = r.last_active;
    out.push_back(std::move(j));
  }
  return out;
}

Json session_row_json(const SessionRow& row) {
  Json j = Json::object();
  j["id"] = row.id;
  j["tool"] = row.tool;
  j["title"] = optional(row.title);
  j["project"] = optional(row.project);
  j["model"] = optional(row.model);
  j["started"] = row.started;
  j["ended"] = optional(row.ended);
  j["requests"] = row.requests;
  j["tokens"] = row.tokens;
  Json split = Json::object();
  split["input"] = row.token_split.input;
  split["output"] = row.token_split.output;
  split["cache_read"] = row.token_split.cache_read;
  // Adds the two cache-write counts with a saturating add, giving the same cache_write split as
  // the overview's token totals.
  split["cache_write"] = sat_add(row.token_split.cw5, row.token_split.cw1h);
  j["token_split"] = std::move(split);
  j["cost_usd"] = cost(row.cost_usd);
  j["git_branch"] = optional(row.git_branch);
  // The `subagents` key appears only when the row carries a list; an empty list gives an empty
  // array.
  if (row.subagents) {
    Json subs = Json::array();
    for (const auto& s : *row.subagents) subs.push_back(session_row_json(s));
    j["subagents"] = std::move(subs);
  }
  return j;
}

Json session_page_json(const SessionPage& page) {
  Json j = Json::object();
  j["total"] = page.total;
  Json items = Json::array();
  for (const auto& row : page.items) items.push_back(session_row_json(row));
  j["items"] = std::move(items);
  return j;
}

Json session_detail_json(const SessionRow& session, const Transcript& transcript) {
  Json j = Json::object();
  j["session"] = session_row_json(session);
  Json turns = Json::array();
  for (const auto& t : transcript.turns) turns.push_back(turn_json(t));
  j["turns"] = std::move(turns);
  // `truncated` is copied from the transcript, and `keeps_transcripts` comes from the session's
  // tool alone.
  j["truncated"] = transcript.truncated;
  j["keeps_transcripts"] = keeps_transcripts(session.tool);
  return j;
}

}  // namespace vigil::app::local
