#pragma once
// The frame of a command whose work runs as one job on the blocking pool: the job answers the
// call, and a job that never answers (it panicked, or the pool dropped it unrun) still gets the
// call an answer.
#include <functional>
#include <string>
#include <utility>

#include "app/context/command_registry.hpp"

namespace vigil::app::local {

// Hands a job to the blocking pool; the job may be dropped unrun when the pool has stopped.
using PostBlocking = std::function<void(std::function<void()> job)>;

// A call's reply that answers `failure` when nothing else answered it before it goes. (A second
// answer is ignored by the reply itself.)
class JobReply {
 public:
  JobReply(context::CommandReply reply, std::string failure);
  ~JobReply();
  JobReply(const JobReply&) = delete;
  JobReply& operator=(const JobReply&) = delete;

  void answer(const Result<Json>& outcome);
  // The answer given when the job fails without an answer of its own.
  void set_failure(std::string failure) { failure_ = std::move(failure); }

 private:
  context::CommandReply reply_;
  std::string failure_;
};

}  // namespace vigil::app::local
