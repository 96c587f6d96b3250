#pragma once
// The icon in the notification area: a StatusNotifierItem (AppIndicator) with a GTK menu of plain
// items, check items and separators. Its image is set by the path of an image file; its title
// is what the desktop shows as the tooltip. Without a tray host on the desktop nothing is shown,
// and every method still works. Nothing GTK leaks into this header; every method runs on the
// main thread.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vigil::platform::gui {

struct TrayItem {
  enum class Kind { plain, check, separator };
  std::string id;  // empty for a separator
  Kind kind = Kind::plain;
  std::string text;
  bool enabled = true;
  bool checked = false;
};

struct TrayOptions {
  std::string id;              // the item's id on the desktop bus
  std::filesystem::path icon;  // an image file
  std::string title;
  std::vector<TrayItem> items;  // the menu, top to bottom
  // A click on a plain or check item, by its id. Runs on the main thread and must not throw.
  std::function<void(const std::string& id)> on_item;
};

class Tray {
 public:
  explicit Tray(TrayOptions options);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Changing an item that is not in the menu does nothing. Setting a check mark does not count
  // as a click.
  void set_item_text(const std::string& id, const std::string& text);
  void set_item_checked(const std::string& id, bool checked);
  void set_item_enabled(const std::string& id, bool enabled);
  void set_icon(const std::filesystem::path& icon);
  void set_title(const std::string& title);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vigil::platform::gui
