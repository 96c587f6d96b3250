#pragma once
// The frame of every local-data command's job: it runs on the blocking pool, owns its own
// read-only store connection and the in-memory copy of the store read through it, and answers its
// call exactly once, also when it throws or is dropped unrun.
#include <filesystem>
#include <functional>
#include <memory>

#include "app/context/command_registry.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "collector/insights/input.hpp"
#include "collector/insights/prices.hpp"

namespace SQLite {
class Database;
}

namespace vigil::app::local {

// Hands a job to the blocking pool; the job may be dropped unrun when the pool has stopped.
using PostBlocking = std::function<void(std::function<void()> job)>;

// What a job answers when it throws, or is dropped before it runs.
inline constexpr std::string_view kJobCrashed = "Something went wrong reading local data.";

// The store opened read-only, and everything read through it.
struct LoadedStore {
  std::unique_ptr<SQLite::Database> db;
  LocalData data;

  LoadedStore(std::unique_ptr<SQLite::Database> db, LocalData data);
  LoadedStore(LoadedStore&&) noexcept;
  LoadedStore& operator=(LoadedStore&&) noexcept;
  ~LoadedStore();
};

// Opens `collector.sqlite` in `data_dir` read-only (never creating it) and reads both tables;
// "Vigil's local data couldn't be opened." or "Vigil's local data couldn't be read.", the
// connection closed first.
Result<LoadedStore> load_local_data(const std::filesystem::path& data_dir);

// The price list in force now; the job keeps it for its whole run.
std::shared_ptr<const PriceList> current_prices();

// Runs `job` through `post` and answers `reply` with its JSON value or its error unchanged. A job
// that throws is reported to the panic hook and answers kJobCrashed; so does a job dropped unrun.
void run_local_job(const PostBlocking& post, context::CommandReply reply, std::function<Result<Json>()> job);

}  // namespace vigil::app::local
