#pragma once
// Self-update: the check (shared by check_update and the background task), the install of the
// update the last check found, and the background task that checks every six hours while the
// auto_update setting is on. Nothing is ever installed without install_update.
//
//   update_check       -> the found update's {version, notes}, or none when the running version
//                         is the newest; stores the outcome in the slot and publishes it. On
//                         failure the slot and the state stay as they were.
//   install_update     -> downloads the stored update (progress published at most once per whole
//                         percent), checks its signature and signed version, swaps the installed
//                         folder and restarts into it. On failure the progress returns to none,
//                         is published, and the stored update stays for another try. A folder
//                         no package of Vigil's was unpacked into, or that another user owns or
//                         may change, whose parent anyone but this user or root owns, that this
//                         user may not write or whose parent they may not write, that is a
//                         symbolic link, that cannot be read, or that holds files no package
//                         installed, is refused before anything happens (and, but for the first,
//                         again right before the swap), with an answer that says why and what
//                         to do instead. When only the restart fails (also because the program
//                         is already quitting), the update is installed: the stored update is
//                         forgotten and the answer says to restart by hand.
//                         Until this process ends, checks compare with the installed version,
//                         and a check that finds nothing newer, like an install with nothing
//                         found, answers that same sentence.
//   auto_update_task   -> waits 30 s, then checks (unless auto_update is off or an install runs)
//                         and waits 6 h after each check, for as long as `wait` lets it.
#include <asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/api/driver.hpp"
#include "app/update/install.hpp"
#include "app/update/manifest.hpp"
#include "app/update/update_deps.hpp"
#include "base/result.hpp"

namespace vigil::app::update {

inline constexpr std::string_view kCheckFailed =
    "Couldn't check for updates. Check your connection and try again.";
inline constexpr std::string_view kNothingToInstall = "No update to install. Check for updates again.";
inline constexpr std::string_view kAlreadyInstalling = "The update is already being installed.";
// "Couldn't install the update. Try again, or download it from <web host>."
std::string install_failed_message(std::string_view endpoint);
// The installed folder holds `entry`, which no package put there: installing would remove it.
std::string foreign_files_message(const std::filesystem::path& folder, std::string_view entry,
                                  std::string_view endpoint);
// The program runs from `folder`, which no package of Vigil's was unpacked into.
std::string not_from_package_message(const std::filesystem::path& folder, std::string_view endpoint);
// Why the installed folder is not replaced, with what the user can do about it.
std::string refusal_message(const Refusal& refusal, std::string_view endpoint);
// The new version is in place, but this process could not hand over to it.
inline constexpr std::string_view kRestartByHand =
    "The update is installed, but Vigil could not restart. Quit Vigil and start it again to use the new "
    "version.";

inline constexpr std::chrono::seconds kFirstCheckDelay{30};
inline constexpr std::chrono::seconds kCheckInterval{21'600};

asio::awaitable<Result<std::optional<UpdateInfo>>> update_check(const UpdateDeps& deps);

// Answers only when it did not restart (an error), or when `deps.restart` reported success.
asio::awaitable<Status> install_update(const UpdateDeps& deps);

// `wait` answers false to end the task (the run time is stopping).
asio::awaitable<void> auto_update_task(UpdateDeps deps, api::Pause wait = api::timer_pause);

}  // namespace vigil::app::update
