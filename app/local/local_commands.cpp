/*
 * Registers five local-data commands on a command registry, each built as a task_command handler.
 * On each call, start builds a job from the arguments on the calling thread. A bad argument or
 * date range is answered with its error at once; otherwise the job goes to run_local_job, which
 * runs it on the blocking pool. The three statistics commands share filter_command and differ only
 * in their compute lambda. The dependencies are moved into one const shared object that every
 * handler and queued job keeps alive, and the two session commands also share one TitleCache made
 * here at registration.
 */
#include "app/local/local_commands.hpp"

#include <memory>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/local/args.hpp"
#include "app/local/sessions.hpp"
#include "app/local/stats_jobs.hpp"

namespace vigil::app::local {
namespace {

using context::CommandCall;
using context::task_command;

using Deps = std::shared_ptr<const LocalCommandDeps>;

// The filter of a statistics or session-list call, range checked.
Result<Filter> checked_filter(std::string_view command, const Json& args) {
  VIGIL_TRY_ASSIGN(Filter filter, filter_arg(command, args));
  // The range is checked only after the filter parsed, so a malformed argument is reported before
  // a bad range.
  VIGIL_TRY(check_date_range(filter));
  return filter;
}

// Answers the call with `error` when there is one, else runs the job the arguments made.
template <class MakeJob>
void start(const Deps& deps, CommandCall& call, MakeJob make_job) {
  // make_job runs before anything is posted, so an argument error never reaches the pool.
  Result<std::function<Result<Json>()>> job = make_job(call.args());
  if (!job) {
    call.reply().error(std::move(job.error()));
    return;
  }
  // The reply is moved out of the call here; from now on only run_local_job's wrapper answers it.
  run_local_job(deps->post_blocking, std::move(call.reply()), *std::move(job));
}

// A statistics command: a filter in, `compute` over the data directory and the filter in the job.
template <class Compute>
context::CommandHandler filter_command(std::string_view name, const Deps& deps, Compute compute) {
  // `name` is kept only as a view, so it must outlive the handler; every caller below passes a
  // string literal.
  return task_command([name, deps, compute](CommandCall call) {
    start(deps, call, [&](const Json& args) -> Result<std::function<Result<Json>()>> {
      VIGIL_TRY_ASSIGN(Filter filter, checked_filter(name, args));
      // data_dir() is asked when the call arrives, while `deps` travels as a shared pointer so the
      // job can still reach it later on the pool.
      return [deps, compute, dir = deps->data_dir(), filter = std::move(filter)] {
        // Handing over the whole dependency object lets a compute lambda ask for more at run time,
        // as stats_overview does with local_zone().
        return compute(*deps, dir, filter);
      };
    });
  });
}

// Parses filter, query, sort, limit and offset in that order and stops at the first failure.
// Absent optional arguments stay empty so the job can default them.
Result<ListSessionsArgs> list_sessions_args(const Json& args) {
  constexpr std::string_view kName = "list_sessions";
  ListSessionsArgs out;
  VIGIL_TRY_ASSIGN(out.filter, filter_arg(kName, args));
  VIGIL_TRY_ASSIGN(out.query, optional_text_arg(kName, args, "query"));
  VIGIL_TRY_ASSIGN(out.sort, optional_text_arg(kName, args, "sort"));
  VIGIL_TRY_ASSIGN(out.limit, optional_count_arg(kName, args, "limit"));
  VIGIL_TRY_ASSIGN(out.offset, optional_count_arg(kName, args, "offset"));
  VIGIL_TRY(check_date_range(out.filter));
  return out;
}

}  // namespace

void register_local_commands(context::CommandRegistry& registry, LocalCommandDeps deps) {
  const Deps shared = std::make_shared<const LocalCommandDeps>(std::move(deps));
  // Titles are remembered per file across calls, for as long as the commands are registered.
  const auto titles = std::make_shared<TitleCache>();

  // local_zone() is called inside the job, so each run cuts hours in the zone current when it
  // runs, not when the command was registered.
  registry.add("stats_overview",
               filter_command("stats_overview", shared,
                              [](const LocalCommandDeps& d, const std::filesystem::path& dir,
                                 const Filter& f) { return stats_overview_job(dir, f, d.local_zone()); }));
  registry.add("stats_models", filter_command("stats_models", shared,
                                              [](const LocalCommandDeps&, const std::filesystem::path& dir,
                                                 const Filter& f) { return stats_models_job(dir, f); }));
  registry.add("stats_projects", filter_command("stats_projects", shared,
                                                [](const LocalCommandDeps&, const std::filesystem::path& dir,
                                                   const Filter& f) { return stats_projects_job(dir, f); }));

  registry.add("list_sessions", task_command([shared, titles](CommandCall call) {
                 start(shared, call, [&](const Json& args) -> Result<std::function<Result<Json>()>> {
                   VIGIL_TRY_ASSIGN(ListSessionsArgs a, list_sessions_args(args));
                   // Both session commands capture the same `titles`, so a title read by one is
                   // remembered for the other.
                   return [shared, titles, dir = shared->data_dir(), a = std::move(a)] {
                     return list_sessions_job(dir, a, shared->roots(), *titles);
                   };
                 });
               }));

  registry.add("session_detail", task_command([shared, titles](CommandCall call) {
                 start(shared, call, [&](const Json& args) -> Result<std::function<Result<Json>()>> {
                   // Both `tool` and `id` are required; a missing one answers an error before any
                   // job is posted.
                   VIGIL_TRY_ASSIGN(std::string tool, text_arg("session_detail", args, "tool"));
                   VIGIL_TRY_ASSIGN(std::string id, text_arg("session_detail", args, "id"));
                   return [shared, titles, dir = shared->data_dir(), tool = std::move(tool),
                           id = std::move(id)] {
                     return session_detail_job(dir, tool, id, shared->roots(), *titles);
                   };
                 });
               }));
}

}  // namespace vigil::app::local
