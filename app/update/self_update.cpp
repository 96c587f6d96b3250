#include "app/update/self_update.hpp"

#include <curl/curl.h>

#include <memory>
#include <utility>

#include "app/update/install.hpp"
#include "app/update/progress.hpp"
#include "app/update/updater.hpp"
#include "base/panic.hpp"
#include "platform/self_restart.hpp"

namespace vigil::app::update {
namespace {

// The host of an https address; the address itself when it does not parse.
std::string host_of(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  char* host = nullptr;
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK ||
      curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) {
    return std::string(url);
  }
  std::string out = host;
  curl_free(host);
  return out;
}

Error check_failed() {
  return Error{ErrorKind::offline, std::string(kCheckFailed)};
}

}  // namespace

std::string install_failed_message(std::string_view endpoint) {
  return "Couldn't install the update. Try again, or download it from " + host_of(endpoint) + ".";
}

std::string foreign_files_message(const std::filesystem::path& folder, std::string_view entry,
                                  std::string_view endpoint) {
  return "Couldn't install the update: " + folder.string() + " holds files that Vigil did not install (" +
         std::string(entry) + "). Move them out of that folder and try again, or download the update from " +
         host_of(endpoint) + ".";
}

Status restart_in_place(const std::filesystem::path& executable) {
  return std::unexpected(platform::restart_as(executable));
}

asio::awaitable<Result<std::optional<UpdateInfo>>> update_check(const UpdateDeps& deps) {
  auto updater = Updater::build(deps.updater_settings());
  if (!updater) co_return std::unexpected(check_failed());
  auto found = co_await updater->check();
  if (!found) co_return std::unexpected(check_failed());
  std::optional<UpdateInfo> info = *found ? std::optional(update_info(**found)) : std::nullopt;
  deps.slot->store(*std::move(found));
  deps.publish_state();
  co_return info;
}

// GCC 12 inlines Asio's frame allocation here and then takes the frame's own operator delete for a
// mismatch with the global operator new inside it (GCC bug 109224, a false positive: Asio pairs
// them itself).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
asio::awaitable<Status> install_update(const UpdateDeps& deps) {
  const UpdaterSettings settings = deps.updater_settings();
  const Error install_failed{ErrorKind::io, install_failed_message(settings.endpoint)};
  if (!deps.slot->found()) co_return fail(ErrorKind::not_found, std::string(kNothingToInstall));
  if (deps.slot->installing()) co_return fail(ErrorKind::invalid_input, std::string(kAlreadyInstalling));

  // What can be known before downloading is checked first, so that a folder this program may not
  // replace (a package manager's, a read-only one) changes nothing, not even the state.
  const auto executable = deps.running_executable();
  auto target = executable ? install_target(*executable) : fail(ErrorKind::io, "unknown executable");
  auto updater = Updater::build(settings);
  if (!target || !updater) co_return std::unexpected(install_failed);
  // Why the folder may not be replaced, if it may not: it holds files no package installed (the
  // user's), or its marker cannot be read.
  const auto refusal = [&]() -> std::optional<Error> {
    const auto foreign = foreign_entry(*target);
    if (!foreign) return install_failed;
    if (!*foreign) return std::nullopt;
    return Error{ErrorKind::invalid_input,
                 foreign_files_message(target->folder, **foreign, settings.endpoint)};
  };
  if (auto refused = refusal()) co_return std::unexpected(*std::move(refused));

  auto started = deps.slot->begin_install();
  if (!started) {
    co_return fail(
        started.error().kind,
        std::string(started.error().kind == ErrorKind::not_found ? kNothingToInstall : kAlreadyInstalling));
  }
  const Release release = *std::move(started);
  deps.publish_state();

  // The callback runs on the HTTP client's thread and may outlive this frame if the run time
  // stops mid-download, so it owns what it uses. It is a named std::function, not a temporary of
  // the co_await expression below: GCC 12 destroys such temporaries twice.
  auto progress = std::make_shared<DownloadProgress>();
  api::PieceCallback on_piece = [progress, slot = deps.slot, publish = deps.publish_state](
                                    std::size_t piece, std::optional<std::uint64_t> total) {
    panic_boundary([&] {
      if (const auto percent = progress->add(piece, total)) {
        slot->set_progress(*percent);
        publish();
      }
    });
  };

  auto package = co_await updater->download(release, std::move(on_piece));
  Status installed = package ? updater->verify(release, *package) : Status(std::unexpected(package.error()));
  if (installed) installed = install_package(*target, *package);
  if (!installed) {
    deps.slot->end_install();
    deps.publish_state();
    co_return std::unexpected(refusal().value_or(install_failed));
  }
  if (!deps.restart(target->executable)) {
    // The new version is in place: nothing is left to install, and trying again would only
    // install it once more.
    deps.slot->store(std::nullopt);
    deps.slot->end_install();
    deps.publish_state();
    co_return fail(ErrorKind::io, std::string(kRestartByHand));
  }
  co_return Status{};
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

asio::awaitable<void> auto_update_task(UpdateDeps deps, api::Pause wait) {
  if (!co_await wait(kFirstCheckDelay)) co_return;
  for (;;) {
    if (deps.auto_update_enabled() && !deps.slot->installing()) {
      [[maybe_unused]] auto outcome = co_await update_check(deps);
    }
    if (!co_await wait(kCheckInterval)) co_return;
  }
}

}  // namespace vigil::app::update
