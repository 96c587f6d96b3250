/*
 * Guards the found release, the install progress and the installed version with one mutex; every
 * change takes the lock, alters its fields and then, still locked, passes show_locked the same
 * snapshot that shown() builds.
 */
#include "app/update/update_slot.hpp"

#include <utility>

namespace vigil::app::update {

UpdateSlot::UpdateSlot(Show show) : show_(std::move(show)) {}

std::optional<Release> UpdateSlot::found() {
  std::lock_guard lock(mutex_);
  return found_;
}

bool UpdateSlot::installing() {
  std::lock_guard lock(mutex_);
  return progress_.has_value();
}

UpdateShown UpdateSlot::shown() {
  std::lock_guard lock(mutex_);
  return UpdateShown{found_ ? std::optional(update_info(*found_)) : std::nullopt, progress_};
}

void UpdateSlot::store(std::optional<Release> release) {
  std::lock_guard lock(mutex_);
  found_ = std::move(release);
  show_locked();
}

Result<Release> UpdateSlot::begin_install() {
  std::lock_guard lock(mutex_);
  // A store(none) during an install leaves progress set, so a second begin_install then answers
  // not_found rather than invalid_input.
  if (!found_) return fail(ErrorKind::not_found, "no update stored");
  if (progress_) return fail(ErrorKind::invalid_input, "an install is running");
  progress_ = 0;
  show_locked();
  return *found_;
}

void UpdateSlot::set_progress(std::uint8_t percent) {
  std::lock_guard lock(mutex_);
  // A call after end_install or installed_awaiting_restart is ignored, so a late progress report
  // cannot reopen an install.
  if (!progress_) return;
  progress_ = percent;
  show_locked();
}

void UpdateSlot::end_install() {
  std::lock_guard lock(mutex_);
  progress_.reset();
  show_locked();
}

void UpdateSlot::installed_awaiting_restart(std::string version) {
  std::lock_guard lock(mutex_);
  installed_ = std::move(version);
  found_.reset();
  progress_.reset();
  show_locked();
}

std::optional<std::string> UpdateSlot::installed() {
  std::lock_guard lock(mutex_);
  return installed_;
}

void UpdateSlot::show_locked() {
  // With an empty Show every change stays silent; installed_ is never part of the snapshot.
  if (show_) show_(UpdateShown{found_ ? std::optional(update_info(*found_)) : std::nullopt, progress_});
}

}  // namespace vigil::app::update
