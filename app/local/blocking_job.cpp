/*
 * A job's reply is passed on through answer, as the value or the error of its Result. The
 * destructor also sends failure_ as an internal error, which the reply ignores once the call has
 * been answered.
 */
#include "app/local/blocking_job.hpp"

#include <nlohmann/json.hpp>

namespace vigil::app::local {

JobReply::JobReply(context::CommandReply reply, std::string failure)
    : reply_(std::move(reply)), failure_(std::move(failure)) {}

JobReply::~JobReply() {
  reply_.error(Error{ErrorKind::internal, std::move(failure_)});
}

void JobReply::answer(const Result<Json>& outcome) {
  if (outcome) {
    reply_.ok(*outcome);
  } else {
    reply_.error(outcome.error());
  }
}

}  // namespace vigil::app::local
