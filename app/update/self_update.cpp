#include "app/update/self_update.hpp"

#include <curl/curl.h>

#include <memory>
#include <utility>

#include "app/update/install.hpp"
#include "app/update/progress.hpp"
#include "app/update/updater.hpp"
#include "base/panic.hpp"
#include "base/shell_quote.hpp"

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

// The updater's settings, with the version an install put in place while this process could not
// restart as the one to compare with: the version in the folder is what an update replaces.
UpdaterSettings installed_settings(const UpdateDeps& deps) {
  UpdaterSettings settings = deps.updater_settings();
  if (auto installed = deps.slot->installed()) settings.running_version = *std::move(installed);
  return settings;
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

std::string not_from_package_message(const std::filesystem::path& folder, std::string_view endpoint) {
  return "Couldn't install the update: " + folder.string() +
         " was not unpacked from Vigil's own package (a package manager or a build put Vigil there), so "
         "Vigil does not replace it. Update Vigil the way you installed it, or download the update from " +
         host_of(endpoint) + ".";
}

std::string refusal_message(const Refusal& refusal, std::string_view endpoint) {
  const std::string path = refusal.path.string();
  const std::string fix = "Run \"chmod go-w " + shell_quoted(path) + "\" and try again.";
  const std::string download = "download the update from " + host_of(endpoint) + ".";
  switch (refusal.why) {
    case Refusal::Why::linked_folder:
      return "Couldn't install the update: " + path +
             " is a symbolic link, not the folder Vigil runs from, so Vigil will not replace it. Quit Vigil "
             "and start it again, or " +
             download;
    case Refusal::Why::not_owned_parent:
      return "Couldn't install the update: " + path +
             ", the folder that holds Vigil's, belongs to another user, who could swap Vigil for another "
             "program. Move Vigil's folder into a folder of yours, or " +
             download;
    case Refusal::Why::not_owned:
      return "Couldn't install the update: " + path +
             " belongs to another user, and Vigil only replaces files of yours. Download the update from " +
             host_of(endpoint) + " instead.";
    case Refusal::Why::shared_parent:
      return "Couldn't install the update: other users can change " + path +
             ", the folder that holds Vigil's, so they could swap Vigil for another program. " + fix;
    case Refusal::Why::open_root_parent:
      // Root's folder: its mode is not this user's to change.
      return "Couldn't install the update: other users can change " + path +
             ", the folder that holds Vigil's, so they could swap Vigil for another program. Move Vigil's "
             "folder into a folder of yours, or " +
             download;
    case Refusal::Why::shared_folder:
      return "Couldn't install the update: other users can change " + path +
             ", so they could replace Vigil with another program. " + fix;
    case Refusal::Why::unwritable_parent:
      return "Couldn't install the update: you can't write to " + path +
             ", the folder that holds Vigil's, where the new version has to be unpacked. Move Vigil's folder "
             "into a folder of yours, or " +
             download;
    case Refusal::Why::unwritable_folder:
      return "Couldn't install the update: you can't write to " + path +
             ", Vigil's folder, so Vigil can't replace it. Make it writable and try again, or " + download;
    case Refusal::Why::unreadable:
      return "Couldn't install the update: Vigil can't read " + path +
             ", so it can't tell whether it may replace its folder. Make it readable and try again, or " +
             download;
    case Refusal::Why::foreign_entry:
      break;
  }
  return foreign_files_message(refusal.path, refusal.entry, endpoint);
}

asio::awaitable<Result<std::optional<UpdateInfo>>> update_check(const UpdateDeps& deps) {
  auto updater = Updater::build(installed_settings(deps));
  if (!updater) co_return std::unexpected(check_failed());
  auto found = co_await updater->check();
  if (!found) co_return std::unexpected(check_failed());
  // Nothing newer than what is installed, and that only waits for a restart: the one thing to do.
  if (!*found && deps.slot->installed()) co_return fail(ErrorKind::io, std::string(kRestartByHand));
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
  const UpdaterSettings settings = installed_settings(deps);
  const Error install_failed{ErrorKind::io, install_failed_message(settings.endpoint)};
  if (!deps.slot->found()) {
    if (deps.slot->installed()) co_return fail(ErrorKind::io, std::string(kRestartByHand));
    co_return fail(ErrorKind::not_found, std::string(kNothingToInstall));
  }
  if (deps.slot->installing()) co_return fail(ErrorKind::invalid_input, std::string(kAlreadyInstalling));

  // What can be known before downloading is checked first, so that a folder this program may not
  // replace (a package manager's, a read-only one) changes nothing, not even the state; and the
  // answer says why, as trying again would not help.
  const auto executable = deps.running_executable();
  auto updater = Updater::build(settings);
  if (!executable || !updater) co_return std::unexpected(install_failed);
  const auto target = install_target(*executable);
  if (!target) {
    co_return fail(ErrorKind::invalid_input,
                   not_from_package_message(executable->parent_path(), settings.endpoint));
  }
  // Why the folder may not be replaced, if it may not: it or a file in it is another user's,
  // others may change it or swap it, this user may not write it or where it lies, it holds files
  // no package installed (the user's), or it or its marker cannot be read.
  const auto refused = [&]() -> std::optional<Error> {
    const auto why = refusal(*target);
    if (!why) return std::nullopt;
    return Error{ErrorKind::invalid_input, refusal_message(*why, settings.endpoint)};
  };
  if (auto refused_now = refused()) co_return std::unexpected(*std::move(refused_now));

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
    co_return std::unexpected(refused().value_or(install_failed));
  }
  if (!deps.restart(target->executable)) {
    // The new version is in place: nothing is left to install, and until this process ends a check
    // must not offer that version again, nor an install download it once more.
    deps.slot->installed_awaiting_restart(release.version);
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
