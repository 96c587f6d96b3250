/*
 * Assembles the AppContext from config, assets, package info and access tables, either directly or
 * on a pthread with an 8 MiB stack. On that path the worker and the caller share a ContextJob,
 * which the caller reads only after pthread_join.
 */
#include "app/context/app_context.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "base/panic.hpp"

namespace vigil::app::context {
namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

struct ContextJob {
  // Optional, so the assets can be moved in before the thread starts and moved out on it; result
  // stays empty when building throws.
  std::optional<EmbeddedAssets> assets;
  std::optional<AppContext> result;
  std::exception_ptr failure;
};

void* run_context_job(void* arg) noexcept {
  auto* job = static_cast<ContextJob*>(arg);
  name_current_thread("gen-app-context");
  // The function is noexcept, so an exception escaping it would terminate the process; it is
  // reported and kept in failure instead.
  try {
    job->result.emplace(build_app_context(std::move(*job->assets)));
  } catch (...) {
    job->failure = std::current_exception();
    report_panic(describe_panic(job->failure));
  }
  return nullptr;
}

}  // namespace

AppContext build_app_context(EmbeddedAssets assets) {
  // No default window icon: desktop environments take it from the installed icon theme.
  return AppContext{build_app_config(), std::move(assets), build_package_info(), build_access_tables()};
}

AppContext build_app_context_on_thread(EmbeddedAssets assets) {
  ContextJob job;
  job.assets.emplace(std::move(assets));
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) panic("unable to create thread with 8MiB stack");
  pthread_t thread{};
  const bool started = pthread_attr_setstacksize(&attr, kContextStackBytes) == 0 &&
                       pthread_create(&thread, &attr, run_context_job, &job) == 0;
  // The attributes are released whether or not the thread started, before the possible panic.
  pthread_attr_destroy(&attr);
  if (!started) panic("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (job.failure || !job.result) {
    std::fputs("the generated application context panicked during creation\n", stderr);
    std::exit(101);
  }
  return std::move(*job.result);
}

}  // namespace vigil::app::context
