/*
 * Serialises outbox batches to JSON text without building a tree. JsonOut tracks the open
 * containers and whether a key was just written, and the write overloads emit each record's
 * members in a fixed order. ingest builds both the compact usage body and the indented preview; in
 * the preview, every list except tool_accounts can be limited to a number of rows. No batch_id is
 * ever written. Strings that are not valid UTF-8 are repaired through lossy_utf8 before escaping.
 */
#include "collector/outbox_json.hpp"

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "base/utf8.hpp"

namespace vigil {
namespace {

// Writes JSON straight into one growing buffer, in one pass, without a tree. Compact, or indented
// the way nlohmann's dump(2) indents (which is what a reader of the preview expects).
class JsonOut {
 public:
  // The flag is fixed for the writer's lifetime, so one document is either wholly compact or
  // wholly indented.
  explicit JsonOut(bool indented) : indented_(indented) { out_.reserve(128); }

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }

  // The member's key; its value follows with the next call.
  void key(std::string_view k) {
    element();
    string(k);
    out_ += indented_ ? ": " : ":";
    after_key_ = true;
  }

  // String values are escaped and, when needed, repaired; the const char* and std::string
  // overloads keep literals and strings from resolving to another overload.
  void value(std::string_view s) {
    element();
    string(s);
  }
  void value(const std::string& s) { value(std::string_view(s)); }
  void value(const char* s) { value(std::string_view(s)); }
  void value(std::int64_t n) { number(n); }
  void value(std::uint32_t n) { number(n); }
  void value(bool b) {
    element();
    out_ += b ? "true" : "false";
  }
  // An empty optional still goes through element(), so the separator and indentation come out
  // right before "null".
  template <class T>
  void value(const std::optional<T>& v) {
    if (v) {
      value(*v);
    } else {
      element();
      out_ += "null";
    }
  }

  template <class T>
  void member(std::string_view k, const T& v) {
    key(k);
    value(v);
  }

  // Moves the buffer out; the writer holds nothing usable afterwards.
  std::string take() { return std::move(out_); }

 private:
  // Before a key, or a value that is not a member's: the separator and, indented, the new line.
  void element() {
    // Right after a key, the value stays on the same line with no separator. With no open
    // container, the value is top-level and needs none. Each container's count rises per element,
    // and a comma goes before every element but the first.
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (levels_.empty()) return;
    if (levels_.back()++ > 0) out_ += ',';
    if (indented_) new_line();
  }

  // The opening bracket is placed like any element, then a new count of 0 is pushed for its
  // contents.
  void open(char c) {
    element();
    out_ += c;
    levels_.push_back(0);
  }

  // An empty container closes right after its opener, as "[]" or "{}", matching dump(2). The new
  // line comes after the pop, so the closer lines up with its opener, e.g. "{\n  \"a\": []\n}".
  void close(char c) {
    const bool empty = levels_.back() == 0;
    levels_.pop_back();
    if (indented_ && !empty) new_line();
    out_ += c;
  }

  // Indents by two spaces for each container still open.
  void new_line() {
    out_ += '\n';
    out_.append(2 * levels_.size(), ' ');
  }

  template <class N>
  void number(N n) {
    element();
    // digits10 of uint64_t is 19, so the buffer holds 22 chars, enough for the 20 digits of the
    // largest uint64_t or a signed int64_t's sign and 19 digits.
    char buf[std::numeric_limits<std::uint64_t>::digits10 + 3];
    const auto end = std::to_chars(buf, buf + sizeof buf, n).ptr;
    out_.append(buf, end);
  }

  void string(std::string_view s) {
    if (!is_valid_utf8(s)) {
      escaped(lossy_utf8(s));
    } else {
      escaped(s);
    }
  }

  void escaped(std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out_ += '"';
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      const auto c = static_cast<unsigned char>(s[i]);
      if (c >= 0x20 && c != '"' && c != '\\') continue;
      out_.append(s.data() + run, i - run);
      run = i + 1;
      switch (c) {
        case '"':
          out_ += "\\\"";
          break;
        case '\\':
          out_ += "\\\\";
          break;
        case '\b':
          out_ += "\\b";
          break;
        case '\t':
          out_ += "\\t";
          break;
        case '\n':
          out_ += "\\n";
          break;
        case '\f':
          out_ += "\\f";
          break;
        case '\r':
          out_ += "\\r";
          break;
        default:
          out_ += "\\u00";
          out_ += kHex[c >> 4];
          out_ += kHex[c & 0xF];
      }
    }
    out_.append(s.data() + run, s.size() - run);
    out_ += '"';
  }

  bool indented_;
  bool after_key_ = false;
  std::vector<std::size_t> levels_;  // elements written so far in each open object or array
  std::string out_;
};

// project is nested as its own object. Each missing optional is written as null, not left out.
void write(JsonOut& j, const IngestSession& s) {
  j.begin_object();
  j.member("session_id", s.session_id);
  j.member("started_at", s.started_at);
  j.member("last_activity_at", s.last_activity_at);
  j.member("tool_version", s.tool_version);
  j.key("project");
  j.begin_object();
  j.member("remote", s.project.remote);
  j.member("name", s.project.name);
  j.member("branch", s.project.branch);
  j.end_object();
  j.member("entrypoint", s.entrypoint);
  j.member("is_subagent", s.is_subagent);
  j.member("parent_session_id", s.parent_session_id);
  j.member("account_ref", s.account_ref);
  j.end_object();
}

// The six token counts are flattened into members named with a _tokens suffix.
void write(JsonOut& j, const IngestUsage& u) {
  j.begin_object();
  j.member("session_id", u.session_id);
  j.member("hour", u.hour);
  j.member("model", u.model);
  j.member("tier", u.tier);
  j.member("route", u.route);
  j.member("funding", u.funding);
  j.member("requests", u.requests);
  j.member("input_tokens", u.tokens.input);
  j.member("output_tokens", u.tokens.output);
  j.member("cache_read_tokens", u.tokens.cache_read);
  j.member("cache_write_5m_tokens", u.tokens.cw5);
  j.member("cache_write_1h_tokens", u.tokens.cw1h);
  j.member("reasoning_tokens", u.tokens.reasoning);
  j.end_object();
}

// The session id stands fourth here, after the commit's own facts.
void write(JsonOut& j, const IngestCommit& c) {
  j.begin_object();
  j.member("repo_remote", c.repo_remote);
  j.member("sha", c.sha);
  j.member("committed_at", c.committed_at);
  j.member("session_id", c.session_id);
  j.member("additions", c.additions);
  j.member("deletions", c.deletions);
  j.member("ai_additions", c.ai_additions);
  j.member("files_changed", c.files_changed);
  j.end_object();
}

void write(JsonOut& j, const IngestPrLink& p) {
  j.begin_object();
  j.member("session_id", p.session_id);
  j.member("url", p.url);
  j.member("host", p.host);
  j.member("number", p.number);
  j.member("evidence", p.evidence);
  j.end_object();
}

void write(JsonOut& j, const IngestAccount& a) {
  j.begin_object();
  j.member("tool", a.tool);
  j.member("email", a.email);
  j.member("account_id", a.account_id);
  j.member("org_id", a.org_id);
  j.member("plan", a.plan);
  j.end_object();
}

void write(JsonOut& j, const ContentBatchItem& i) {
  j.begin_object();
  j.member("session_id", i.session_id);
  j.member("item_id", i.item_id);
  j.member("ts", i.ts);
  j.member("kind", i.kind);
  j.member("tool_name", i.tool_name);
  j.member("text", i.text);
  j.member("redactions", i.redactions);
  j.end_object();
}

// By default there is no limit, so every row is written.
template <class Row>
void list(JsonOut& j, std::string_view key, const std::vector<Row>& rows,
          std::size_t limit = std::numeric_limits<std::size_t>::max()) {
  j.key(key);
  j.begin_array();
  for (std::size_t i = 0; i < rows.size() && i < limit; ++i) write(j, rows[i]);
  j.end_array();
}

// rows limits sessions, usage_hourly, commits and pr_links; tool_accounts is always written whole.
std::string ingest(const IngestBatch& b, bool indented, std::size_t rows) {
  JsonOut j(indented);
  j.begin_object();
  j.member("schema", b.schema);
  j.member("collector_version", b.collector_version);
  j.member("parser_version", b.parser_version);
  j.member("tool", b.tool);
  list(j, "sessions", b.sessions, rows);
  list(j, "usage_hourly", b.usage_hourly, rows);
  list(j, "commits", b.commits, rows);
  list(j, "pr_links", b.pr_links, rows);
  list(j, "tool_accounts", b.tool_accounts);
  j.end_object();
  return j.take();
}

}  // namespace

// The upload body: compact and with every row.
std::string write_ingest_body(const IngestBatch& batch) {
  return ingest(batch, false, std::numeric_limits<std::size_t>::max());
}

// Indented like dump(2), with at most rows entries in each limited list.
std::string write_ingest_preview(const IngestBatch& batch, std::size_t rows) {
  return ingest(batch, true, rows);
}

// The content upload body: schema, tool and every item, compact.
std::string write_content_body(const ContentBatch& batch) {
  JsonOut j(false);
  j.begin_object();
  j.member("schema", batch.schema);
  j.member("tool", batch.tool);
  list(j, "items", batch.items);
  j.end_object();
  return j.take();
}

// One item written alone as a compact object.
std::string write_content_item(const ContentBatchItem& item) {
  JsonOut j(false);
  write(j, item);
  return j.take();
}

}  // namespace vigil
