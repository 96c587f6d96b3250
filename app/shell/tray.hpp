#pragma once
// The tray: the icon in the notification area with its menu, kept in step with the published
// state. The menu and the image of each phase are plain data; `TrayPresenter` decides what a
// publication changes, so it can be checked without a desktop; `AppTray` is the real one.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/gui/tray.hpp"

namespace vigil::app {

class Application;

enum class TrayImage { dimmed, plain, badge, busy };

inline constexpr std::string_view kTrayId = "main";
inline constexpr std::string_view kTrayTitle = "Harborlume Vigil";

// The menu, top to bottom: status (disabled, "Starting"), a separator, open, dashboard, the pause
// check item, a separator, quit.
std::vector<platform::gui::TrayItem> tray_menu();

// syncing: busy; attention, offline and needs_consent: badge; logged_out: dimmed; any other
// phase: plain.
TrayImage tray_image_for_phase(std::string_view phase);

std::string_view tray_image_png(TrayImage image);
std::string_view tray_image_file_name(TrayImage image);

// Where the tray's image files go: a private folder under $XDG_RUNTIME_DIR, else (no such
// variable, or that folder can't be this user's, as a start as root leaves it) under the data
// directory. Writes the four images there once (0700 folder, 0600 files) and answers the folder.
Result<std::filesystem::path> write_tray_images(const std::filesystem::path& data_dir);

// What a publication changes on the tray.
class TrayView {
 public:
  virtual ~TrayView() = default;
  virtual void set_status_text(const std::string& text) = 0;
  virtual void set_tooltip(const std::string& text) = 0;
  virtual void set_image(TrayImage image) = 0;
  virtual void set_pause_item(bool checked, bool enabled) = 0;
};

// Remembers the status line and phase last shown: the status text and tooltip change only with
// the status line, the image only with the phase; the pause item is set every time (checked
// while paused, disabled while signed out).
class TrayPresenter {
 public:
  void show(TrayView& view, const std::string& status_line, const std::string& phase, bool paused);

 private:
  std::string last_status_;
  std::string last_phase_;
};

// The application's tray: the platform tray built with the menu and the dimmed image, and its
// presenter. Main thread only.
class AppTray {
 public:
  AppTray(Application& app, std::filesystem::path images_dir);
  ~AppTray();
  void show(const std::string& status_line, const std::string& phase, bool paused);

 private:
  class View;
  std::unique_ptr<View> view_;
  TrayPresenter presenter_;
};

// The menu's clicks: open shows the window, dashboard opens the dashboard page, pause flips
// pausing, quit starts the quit task. Main thread.
void on_tray_item(Application& app, std::string_view id);

}  // namespace vigil::app
