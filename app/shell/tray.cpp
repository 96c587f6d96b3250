/*
 * Turns published state into the desktop tray icon. It builds the fixed menu, maps each phase name
 * to one of four images, and writes those images as files into a private folder, because the tray
 * takes icons by path. TrayPresenter compares each publication with the last one it showed and
 * calls a TrayView only for what changed. AppTray::View is the TrayView over the platform tray.
 * Menu clicks come back through on_tray_item, which matches them by the menu ids.
 */
#include "app/shell/tray.hpp"

#include "app/context/app_config.hpp"
#include "app/shell/application.hpp"
#include "app/shell/images.hpp"
#include "app/shell/main_window.hpp"
#include "app/shell/private_files.hpp"
#include "app/shell/publication.hpp"
#include "app/sync/data_folder.hpp"
#include "app/sync/engine.hpp"
#include "base/panic.hpp"
#include "platform/gui/toolkit.hpp"

namespace vigil::app {
namespace gui = platform::gui;

namespace {

// write_images_into writes one file per entry here, so an image left out of this list is never
// written, yet set_image would still point the tray at its file name.
constexpr TrayImage kAllImages[] = {TrayImage::dimmed, TrayImage::plain, TrayImage::badge, TrayImage::busy};

}  // namespace

std::vector<gui::TrayItem> tray_menu() {
  using Kind = gui::TrayItem::Kind;
  // The ids are the strings on_tray_item matches and that View addresses with
  // set_item_text("status") and set_item_checked/enabled("pause"), so renaming one means changing
  // every place that uses it.
  return {
      {"status", Kind::plain, "Starting", false, false},
      {"", Kind::separator, "", true, false},
      {"open", Kind::plain, "Open Harborlume Vigil", true, false},
      {"dashboard", Kind::plain, "Open dashboard", true, false},
      {"pause", Kind::check, "Pause syncing", true, false},
      {"", Kind::separator, "", true, false},
      {"quit", Kind::plain, "Quit Harborlume Vigil", true, false},
  };
}

// Exact comparisons: a misspelled or new phase name shows the plain image.
TrayImage tray_image_for_phase(std::string_view phase) {
  if (phase == "syncing") return TrayImage::busy;
  if (phase == "attention" || phase == "offline" || phase == "needs_consent") return TrayImage::badge;
  if (phase == "logged_out") return TrayImage::dimmed;
  return TrayImage::plain;
}

std::string_view tray_image_png(TrayImage image) {
  // plain is answered after the switch, so a value outside the enumerators also gets the plain
  // image instead of reaching the end without a return.
  switch (image) {
    case TrayImage::dimmed:
      return images::tray_dimmed();
    case TrayImage::badge:
      return images::tray_badge();
    case TrayImage::busy:
      return images::tray_busy();
    case TrayImage::plain:
      break;
  }
  return images::tray_plain();
}

std::string_view tray_image_file_name(TrayImage image) {
  switch (image) {
    case TrayImage::dimmed:
      return "tray-dimmed.png";
    case TrayImage::badge:
      return "tray-badge.png";
    case TrayImage::busy:
      return "tray-busy.png";
    case TrayImage::plain:
      break;
  }
  return "tray-plain.png";
}

namespace {

Status write_images_into(const std::filesystem::path& dir) {
  // Stops at the first file that fails, so a failed run may leave some images written and others
  // missing.
  if (!make_private_dir(dir))
    return fail(ErrorKind::io, "cannot use the folder of the tray images " + dir.string());
  for (TrayImage image : kAllImages) {
    if (!write_private_file(dir / tray_image_file_name(image), tray_image_png(image)))
      return fail(ErrorKind::io, "cannot write the tray images into " + dir.string());
  }
  return {};
}

}  // namespace

// Any failure in the runtime folder is dropped and the data folder is tried instead; only the data
// folder's error reaches the caller.
Result<std::filesystem::path> write_tray_images(const std::filesystem::path& data_dir) {
  if (const auto runtime = runtime_tray_folder()) {
    const auto& dir = *runtime;
    // A start as root that kept this variable (sudo -E) leaves the folder as root's. The images
    // are the program's own and can be written anywhere private, so the data folder takes them
    // rather than the user's next start failing over them.
    if (write_images_into(dir)) return dir;
  }
  const auto dir = data_dir / "tray";
  VIGIL_TRY(write_images_into(dir));
  return dir;
}

void TrayPresenter::show(TrayView& view, const std::string& status_line, const std::string& phase,
                         bool paused) {
  // On the first call last_status_ is empty, so an empty status line changes nothing and the menu
  // keeps "Starting".
  if (status_line != last_status_) {
    view.set_status_text(status_line);
    view.set_tooltip(std::string(kTrayTitle) + ": " + status_line);
  }
  // Likewise, an empty first phase leaves the dimmed image the tray was built with, not plain.
  if (phase != last_phase_) view.set_image(tray_image_for_phase(phase));
  // Enabled for every phase except exactly "logged_out".
  view.set_pause_item(paused, phase != "logged_out");
  last_status_ = status_line;
  last_phase_ = phase;
}

class AppTray::View final : public TrayView {
 public:
  // images_dir_ is declared before tray_, so it is already set when tray_'s options use it; the
  // click callback holds `app` by reference, so the application must outlive the tray.
  View(Application& app, std::filesystem::path images_dir)
      : images_dir_(std::move(images_dir)),
        tray_(gui::TrayOptions{
            std::string(context::kIdentifier), images_dir_ / tray_image_file_name(TrayImage::dimmed),
            std::string(kTrayTitle), tray_menu(),
            [&app](const std::string& id) { panic_boundary([&] { on_tray_item(app, id); }); }}) {}

  void set_status_text(const std::string& text) override { tray_.set_item_text("status", text); }
  void set_tooltip(const std::string& text) override { tray_.set_title(text); }
  void set_image(TrayImage image) override { tray_.set_icon(images_dir_ / tray_image_file_name(image)); }
  void set_pause_item(bool checked, bool enabled) override {
    tray_.set_item_checked("pause", checked);
    tray_.set_item_enabled("pause", enabled);
  }

 private:
  std::filesystem::path images_dir_;
  gui::Tray tray_;
};

// View is only complete in this file, which is why the destructor is defaulted here and not in the
// header.
AppTray::AppTray(Application& app, std::filesystem::path images_dir)
    : view_(std::make_unique<View>(app, std::move(images_dir))) {}
AppTray::~AppTray() = default;

void AppTray::show(const std::string& status_line, const std::string& phase, bool paused) {
  presenter_.show(*view_, status_line, phase, paused);
}

// An id that matches none of the four is ignored.
void on_tray_item(Application& app, std::string_view id) {
  if (id == "open") {
    show_main_window(app);
  } else if (id == "dashboard") {
    open_dashboard_page(app);
  } else if (id == "pause") {
    Engine& engine = app.engine();
    // update is used here only to read the current flag; the click then stores its opposite.
    const bool paused = engine.settings.update([](const Settings& s) { return s.paused; });
    set_paused_flag(engine, !paused);
  } else if (id == "quit") {
    quit_app(app);
  }
}

}  // namespace vigil::app
