#include "collector/outbox_json.hpp"

#include <nlohmann/json.hpp>

#include "base/json.hpp"

namespace vigil {
namespace {

template <class T>
Json opt(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

Json session_json(const IngestSession& s) {
  Json project = {
      {"remote", opt(s.project.remote)}, {"name", opt(s.project.name)}, {"branch", opt(s.project.branch)}};
  return {{"session_id", s.session_id},
          {"started_at", s.started_at},
          {"last_activity_at", s.last_activity_at},
          {"tool_version", opt(s.tool_version)},
          {"project", std::move(project)},
          {"entrypoint", s.entrypoint},
          {"is_subagent", s.is_subagent},
          {"parent_session_id", opt(s.parent_session_id)},
          {"account_ref", opt(s.account_ref)}};
}

Json usage_json(const IngestUsage& u) {
  return {{"session_id", u.session_id},
          {"hour", u.hour},
          {"model", u.model},
          {"tier", u.tier},
          {"route", u.route},
          {"funding", u.funding},
          {"requests", u.requests},
          {"input_tokens", u.tokens.input},
          {"output_tokens", u.tokens.output},
          {"cache_read_tokens", u.tokens.cache_read},
          {"cache_write_5m_tokens", u.tokens.cw5},
          {"cache_write_1h_tokens", u.tokens.cw1h},
          {"reasoning_tokens", u.tokens.reasoning}};
}

Json commit_json(const IngestCommit& c) {
  return {{"repo_remote", c.repo_remote},
          {"sha", c.sha},
          {"committed_at", c.committed_at},
          {"session_id", c.session_id},
          {"additions", c.additions},
          {"deletions", c.deletions},
          {"ai_additions", opt(c.ai_additions)},
          {"files_changed", c.files_changed}};
}

Json pr_link_json(const IngestPrLink& p) {
  return {{"session_id", p.session_id},
          {"url", p.url},
          {"host", p.host},
          {"number", p.number},
          {"evidence", p.evidence}};
}

Json account_json(const IngestAccount& a) {
  return {{"tool", a.tool},
          {"email", opt(a.email)},
          {"account_id", opt(a.account_id)},
          {"org_id", opt(a.org_id)},
          {"plan", opt(a.plan)}};
}

Json content_item_json(const ContentBatchItem& i) {
  return {{"session_id", i.session_id},
          {"item_id", i.item_id},
          {"ts", i.ts},
          {"kind", i.kind},
          {"tool_name", opt(i.tool_name)},
          {"text", i.text},
          {"redactions", i.redactions}};
}

template <class T, class F>
Json list(const std::vector<T>& rows, F to_json) {
  Json out = Json::array();
  for (const auto& r : rows) out.push_back(to_json(r));
  return out;
}

std::string dump(const Json& j) {
  return j.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

}  // namespace

std::string ingest_batch_json(const IngestBatch& b) {
  Json j = {{"schema", b.schema},
            {"collector_version", b.collector_version},
            {"parser_version", b.parser_version},
            {"tool", b.tool},
            {"sessions", list(b.sessions, session_json)},
            {"usage_hourly", list(b.usage_hourly, usage_json)},
            {"commits", list(b.commits, commit_json)},
            {"pr_links", list(b.pr_links, pr_link_json)},
            {"tool_accounts", list(b.tool_accounts, account_json)}};
  return dump(j);
}

std::string content_batch_json(const ContentBatch& b) {
  Json j = {{"schema", b.schema}, {"tool", b.tool}, {"items", list(b.items, content_item_json)}};
  return dump(j);
}

}  // namespace vigil
