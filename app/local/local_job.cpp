/*
 * Wraps each local-data job so that its call is answered exactly once. run_local_job places the
 * reply in a shared ReplyOnce and posts a closure that holds it. The closure answers with the
 * job's outcome, or with the crash error when the job throws. If the pool drops the closure unrun,
 * the last shared copy goes with it, and ReplyOnce's destructor answers with kJobCrashed.
 */
#include "app/local/local_job.hpp"

#include <SQLiteCpp/Database.h>

#include <nlohmann/json.hpp>

#include <exception>
#include <optional>
#include <utility>

#include "base/panic.hpp"
#include "collector/store.hpp"

namespace vigil::app::local {
namespace {

Error crashed() {
  return Error{ErrorKind::internal, std::string(kJobCrashed)};
}

// Answers the call once: with the job's outcome, or with the crash sentence when it is dropped
// before an outcome was handed over (a job the pool never ran).
class ReplyOnce {
 public:
  explicit ReplyOnce(context::CommandReply reply) : reply_(std::move(reply)) {}
  ReplyOnce(const ReplyOnce&) = delete;
  ReplyOnce& operator=(const ReplyOnce&) = delete;
  // reply_ is still set only when answer never ran, as when the pool discarded the job.
  ~ReplyOnce() {
    if (reply_) panic_boundary([&] { reply_->error(crashed()); });
  }

  void answer(Result<Json> outcome) {
    // Emptying reply_ first means the destructor finds nothing left, and a second answer call does
    // nothing.
    auto reply = std::exchange(reply_, std::nullopt);
    if (!reply) return;
    if (outcome) {
      reply->ok(*outcome);
    } else {
      reply->error(std::move(outcome.error()));
    }
  }

 private:
  std::optional<context::CommandReply> reply_;
};

}  // namespace

LoadedStore::LoadedStore(std::unique_ptr<SQLite::Database> db, LocalData data)
    : db(std::move(db)), data(std::move(data)) {}
LoadedStore::LoadedStore(LoadedStore&&) noexcept = default;
LoadedStore& LoadedStore::operator=(LoadedStore&&) noexcept = default;
LoadedStore::~LoadedStore() = default;

Result<LoadedStore> load_local_data(const std::filesystem::path& data_dir) {
  VIGIL_TRY_ASSIGN(auto db, open_store_readonly(data_dir));
  auto data = read_local_data(*db);
  if (!data) {
    // The connection is closed before the read error is returned.
    db.reset();
    return std::unexpected(std::move(data.error()));
  }
  return LoadedStore(std::move(db), *std::move(data));
}

std::shared_ptr<const PriceList> current_prices() {
  return current_price_list();
}

void run_local_job(const PostBlocking& post, context::CommandReply reply, std::function<Result<Json>()> job) {
  auto once = std::make_shared<ReplyOnce>(std::move(reply));
  post([once, job = std::move(job)] {
    // Starts as the crash error, so a job that throws leaves this outcome in place for the answer.
    Result<Json> outcome = std::unexpected(crashed());
    try {
      outcome = job();
    } catch (...) {
      report_panic(describe_panic(std::current_exception()));
    }
    once->answer(std::move(outcome));
  });
}

}  // namespace vigil::app::local
