// Content batches, acknowledgements of either kind, and the outbox reset.
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <limits>
#include <map>
#include <memory>

#include "base/json_parse.hpp"
#include "base/utf8.hpp"
#include "collector/outbox.hpp"
#include "collector/outbox_columns.hpp"
#include "collector/sql_guard.hpp"

namespace vigil {
namespace {

using outbox::integer;
using outbox::opt_text;
using outbox::text;

// Bytes counted for each item on top of its text when the content batch is sized against
// kContentBytesCap.
constexpr std::size_t kItemAllowance = 300;

// Oldest first, capped at 200 rows in SQL; the byte cap is applied while reading.
constexpr const char* kContent =
    "SELECT rowid, session_id, item_id, ts, kind, tool_name, text, redactions FROM content WHERE tool=?1 "
    "ORDER BY ts LIMIT ?2";

// The only table names a stored triple can act on, each mapped to its fixed UPDATE.
// MAX(sent_version, ?2) keeps a row's mark from dropping when a version older than the one already
// acknowledged arrives.
const std::map<std::string, const char*, std::less<>>& usage_acks() {
  static const std::map<std::string, const char*, std::less<>> acks = {
      {"sessions", "UPDATE sessions SET sent_version=MAX(sent_version, ?2) WHERE rowid=?1"},
      {"usage_hourly", "UPDATE usage_hourly SET sent_version=MAX(sent_version, ?2) WHERE rowid=?1"},
      {"commits", "UPDATE commits SET sent_version=MAX(sent_version, ?2) WHERE rowid=?1"},
      {"pr_links", "UPDATE pr_links SET sent_version=MAX(sent_version, ?2) WHERE rowid=?1"},
      {"accounts", "UPDATE accounts SET sent_version=MAX(sent_version, ?2) WHERE rowid=?1"},
  };
  return acks;
}

// Thrown inside ack_batch's transaction: the Transaction is destroyed uncommitted and rolls back,
// so a malformed item list settles nothing, and sql_guard reports the error.
[[noreturn]] void bad_items() {
  throw SQLite::Exception("batch items are not in the expected form");
}

nlohmann::json parse_items(const std::string& items) {
  auto j = parse_json_as<nlohmann::json>(items);
  if (!j || !j->is_array()) bad_items();
  return *std::move(j);
}

// An unsigned value above INT64_MAX is rejected before the narrowing get. Floats, strings and
// other non-integers fail the second check.
std::int64_t json_int(const nlohmann::json& v) {
  if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) bad_items();
  if (!v.is_number_integer()) bad_items();
  return v.get<std::int64_t>();
}

// Each item must be a [tool, item_id] pair of strings. A single DELETE is reset and rebound per
// pair; an item that is already gone deletes nothing.
void ack_content(SQLite::Database& db, const std::string& items) {
  SQLite::Statement del(db, "DELETE FROM content WHERE tool=?1 AND item_id=?2");
  for (const auto& pair : parse_items(items)) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) bad_items();
    del.reset();
    del.bind(1, pair[0].get<std::string>());
    del.bind(2, pair[1].get<std::string>());
    del.exec();
  }
}

// A table name outside usage_acks is skipped, not treated as an error. Statements are prepared
// lazily, one per table, and reset before each use.
void ack_usage(SQLite::Database& db, const std::string& items) {
  const auto parsed = parse_items(items);
  std::map<std::string, std::unique_ptr<SQLite::Statement>, std::less<>> prepared;
  for (const auto& triple : parsed) {
    if (!triple.is_array() || triple.size() != 3 || !triple[0].is_string()) bad_items();
    const auto table = triple[0].get<std::string>();
    const auto rowid = json_int(triple[1]);
    const auto version = json_int(triple[2]);
    const auto sql = usage_acks().find(table);
    if (sql == usage_acks().end()) continue;
    auto& st = prepared[table];
    if (!st) st = std::make_unique<SQLite::Statement>(db, sql->second);
    st->reset();
    st->bind(1, rowid);
    st->bind(2, version);
    st->exec();
  }
}

}  // namespace

// Reads the tool's oldest content rows, builds a record for each and lists its [tool, item_id]
// pair. It stops at the first item that would pass the byte cap, then records the batch.
Result<std::optional<ContentBatch>> build_content_batch(Collector& collector, Tool tool) {
  return sql_guard([&]() -> Result<std::optional<ContentBatch>> {
    auto& db = collector.db();
    const std::string name(tool_as_str(tool));
    ContentBatch b;
    Json items = Json::array();
    std::size_t size = 0;

    SQLite::Statement q(db, kContent);
    q.bind(1, name);
    q.bind(2, static_cast<std::int64_t>(kContentItemCap));
    while (q.executeStep()) {
      auto body = text(q, 6);
      // The first item always goes, however long, so one huge text cannot block the queue.
      if (!b.items.empty() && size + body.size() > kContentBytesCap) break;
      const auto redactions = integer(q, 7);
      // The value must fit the uint32_t cast below; a row outside that range fails the whole
      // build.
      if (redactions < 0 || redactions > std::numeric_limits<std::uint32_t>::max()) {
        throw SQLite::Exception("redactions out of range at index: 7, name: redactions");
      }
      // The raw bytes are kept as stored_session_id, and only the repaired, cut copy is sent.
      auto session = outbox::stored_text(q, 1);
      ContentBatchItem item{
          .session_id = first_chars(lossy_utf8(session), 200),
          .item_id = text(q, 2),
          .ts = seconds_timestamp(text(q, 3)),
          .kind = text(q, 4),
          .tool_name = opt_text(q, 5),
          .text = std::move(body),
          .redactions = static_cast<std::uint32_t>(redactions),
          .stored_session_id = std::move(session),
      };
      size += item.text.size() + kItemAllowance;
      // These pairs are exactly what ack_content later deletes by.
      items.push_back(Json::array({name, item.item_id}));
      b.items.push_back(std::move(item));
    }
    if (b.items.empty()) return std::optional<ContentBatch>{};

    b.batch_id = new_batch_id();
    b.tool = name;
    // Every content build, unlike a usage preview, replaces the recorded content batch.
    db.exec("DELETE FROM batches WHERE kind='content'");
    SQLite::Statement ins(db, "INSERT INTO batches(batch_id, kind, items) VALUES(?1, 'content', ?2)");
    ins.bind(1, b.batch_id);
    ins.bind(2, items.dump());
    ins.exec();
    return std::optional<ContentBatch>(std::move(b));
  });
}

// Works in one deferred transaction. Returning early leaves it uncommitted, so nothing changes.
// Any kind other than "content" is settled as usage. The read statement is reset before the
// updates run. The batch row is deleted in the same transaction, so a repeated acknowledgement of
// the same id finds nothing.
Status ack_batch(Collector& collector, std::string_view batch_id) {
  return sql_guard([&] {
    auto& db = collector.db();
    SQLite::Transaction tx(db, SQLite::TransactionBehavior::DEFERRED);
    SQLite::Statement read(db, "SELECT kind, items FROM batches WHERE batch_id=?1");
    read.bind(1, std::string(batch_id));
    if (!read.executeStep()) return;  // replaced or never built: nothing to settle
    const auto kind = read.getColumn(0).getString();
    const auto items = text(read, 1);
    read.reset();
    if (kind == "content") {
      ack_content(db, items);
    } else {
      ack_usage(db, items);
    }
    SQLite::Statement del(db, "DELETE FROM batches WHERE batch_id=?1");
    del.bind(1, std::string(batch_id));
    del.exec();
    tx.commit();
  });
}

Status reset_store(Collector& collector, std::string_view serves, const Clock& now) {
  // The sign-in this store was last cleared for only needs the checkpoint. An empty serves never
  // takes this path.
  if (!serves.empty() && collector.cleared_for == serves) return checkpoint_store(collector.db());
  // The mark is dropped before clearing, so a clearing that fails is not remembered as done and
  // the next try clears again.
  collector.cleared_for.reset();
  VIGIL_TRY(sql_guard([&] {
    auto& db = collector.db();
    SQLite::Transaction tx(db, SQLite::TransactionBehavior::DEFERRED);
    // Text captured under the previous device or account must not go out under the new one.
    db.exec(
        "UPDATE sessions SET sent_version = 0; UPDATE usage_hourly SET sent_version = 0;"
        "UPDATE commits SET sent_version = 0; UPDATE pr_links SET sent_version = 0;"
        "UPDATE accounts SET sent_version = 0; DELETE FROM batches; DELETE FROM files; DELETE FROM content;");
    // Upserts installed_at, so there is exactly one such meta row whether or not one existed
    // before.
    SQLite::Statement installed(db,
                                "INSERT INTO meta(k,v) VALUES('installed_at',?1) "
                                "ON CONFLICT(k) DO UPDATE SET v=excluded.v");
    installed.bind(1, format_ms_utc(now()));
    installed.exec();
    tx.commit();
  }));
  // Set only after the commit. If the checkpoint below then fails, a retry for the same sign-in
  // skips straight to the checkpoint.
  if (!serves.empty()) collector.cleared_for = std::string(serves);
  // The caller records the reset as done next (settings.json, synced at once): a power loss must
  // not be able to leave that record over a store as it was before the reset.
  return checkpoint_store(collector.db());
}

}  // namespace vigil
