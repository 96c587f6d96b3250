#pragma once
// The update slot: the update the last check found (the whole release: version, notes, package
// address and signature), the download progress of an install in progress, and the version an
// install put in place while this process could not hand over to it. It starts empty at every
// start; nothing of it is stored on disk.
//
//   nothing known  --check finds a newer version-->  update found  --install_update-->  installing
//   update found   --check finds none----------->  nothing known
//   installing     --failure-------------------->  update found      (success ends the process)
//   installing     --installed, restart failed-->  nothing known, with the installed version kept
//                                                  until the process ends; checks compare with it
//
// The state shows the found update's {version, notes} and the progress. The slot hands every
// change of those to `Show` while it still holds its lock, so concurrent changes reach the state
// in the order they were made; `Show` only copies them into the state and must not publish.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "app/update/manifest.hpp"
#include "base/result.hpp"

namespace vigil::app::update {

struct UpdateShown {
  std::optional<UpdateInfo> update;
  std::optional<std::uint8_t> progress;  // 0-100 while an install runs

  friend bool operator==(const UpdateShown&, const UpdateShown&) = default;
};

class UpdateSlot {
 public:
  using Show = std::function<void(const UpdateShown&)>;
  explicit UpdateSlot(Show show = {});
  UpdateSlot(const UpdateSlot&) = delete;
  UpdateSlot& operator=(const UpdateSlot&) = delete;

  std::optional<Release> found();
  bool installing();
  UpdateShown shown();

  // Replaces the stored update; none forgets one found earlier. An install in progress keeps
  // working on its own copy.
  void store(std::optional<Release> release);

  // Starts installing the stored update: progress 0, and a copy of the update to work on. The
  // stored update stays. not_found when none is stored; invalid_input while an install runs.
  Result<Release> begin_install();
  void set_progress(std::uint8_t percent);  // while installing
  void end_install();                       // progress back to none; the stored update stays

  // The install put `version` in place but this process still runs the old one: the stored update
  // is forgotten, the progress returns to none, and `installed` answers `version` from now on.
  void installed_awaiting_restart(std::string version);
  std::optional<std::string> installed();

 private:
  void show_locked();

  std::mutex mutex_;
  Show show_;
  std::optional<Release> found_;
  std::optional<std::uint8_t> progress_;
  std::optional<std::string> installed_;
};

}  // namespace vigil::app::update
