/*
 * Registers the usage_limits command, whose work runs as one job on the blocking pool. The
 * command's reply is owned jointly through a shared JobReply. The job computes the view and
 * answers with its JSON or its error. On any path where the job does not answer, JobReply's
 * destructor sends the generic failure.
 */
#include "app/local/limits_commands.hpp"

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "base/panic.hpp"

namespace vigil::app::local {
namespace {

constexpr std::string_view kJobFailed = "Something went wrong reading local data.";

// A call's reply that answers kJobFailed when the job never answers it: it panicked, or the pool
// dropped it unrun. (A second answer is ignored by the reply itself.)
class JobReply {
 public:
  explicit JobReply(context::CommandReply reply) : reply_(std::move(reply)) {}
  // Runs when the last owner releases it, after the job ran or was discarded. If answer already
  // ran, this is the ignored second answer.
  ~JobReply() { reply_.error(Error{ErrorKind::internal, std::string(kJobFailed)}); }
  JobReply(const JobReply&) = delete;
  JobReply& operator=(const JobReply&) = delete;

  void answer(const Result<Json>& outcome) {
    if (outcome) {
      reply_.ok(*outcome);
    } else {
      reply_.error(outcome.error());
    }
  }

 private:
  context::CommandReply reply_;
};

}  // namespace

void register_limits_commands(context::CommandRegistry& registry, LimitsCommandDeps deps) {
  auto shared = std::make_shared<const LimitsCommandDeps>(std::move(deps));
  registry.add("usage_limits", context::task_command([shared](context::CommandCall call) {
                 // Shared so that both the handler and the posted job own it; the destructor runs
                 // once, after the last copy goes.
                 auto reply = std::make_shared<JobReply>(std::move(call.reply()));
                 // data_dir() is evaluated here on the command's thread, so each call uses the
                 // directory current when it was posted.
                 shared->post_blocking([shared, reply, data_dir = shared->data_dir()] {
                   std::optional<Result<Json>> outcome;
                   panic_boundary([&] {
                     auto view = usage_limits_view(data_dir, shared->sources);
                     outcome = view ? Result<Json>(limits_view_json(*view)) : std::unexpected(view.error());
                   });
                   // `outcome` stays empty only when a panic was caught; the destructor then sends
                   // the failure.
                   if (outcome) reply->answer(*outcome);
                 });
               }));
}

}  // namespace vigil::app::local
