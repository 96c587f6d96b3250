/*
 * Builds an AppIndicator tray icon with a GTK menu from TrayOptions and reports clicks back by
 * item id. Impl holds the options, the indicator, the menu and, per id, the item's widget with its
 * activate handler. Each non-separator item's handler carries a heap-allocated Click naming Impl
 * and the id, which GLib frees when the handler goes. The setters look items up by id and do
 * nothing for an unknown one.
 */
#include "platform/gui/tray.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <map>

namespace vigil::platform::gui {

struct Tray::Impl {
  TrayOptions options;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  struct Entry {
    GtkWidget* widget = nullptr;
    gulong activate_handler = 0;
  };
  // emplace keeps the first item of a repeated id. A later one is still shown and reports that id,
  // but setters and the destructor reach only the first.
  std::map<std::string, Entry> items;
};

namespace {

struct Click {
  // Stays valid because the destructor disconnects every handler it knows of before Impl is freed.
  Tray::Impl* impl;
  std::string id;
};

void on_activate(GtkMenuItem*, gpointer data) noexcept {
  auto* click = static_cast<Click*>(data);
  // With no on_item set, a click is ignored.
  if (click->impl->options.on_item) click->impl->options.on_item(click->id);
}

void free_click(gpointer data, GClosure*) noexcept {
  delete static_cast<Click*>(data);
}

}  // namespace

Tray::Tray(TrayOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  const auto& o = impl_->options;
  impl_->menu = gtk_menu_new();
  // Sinking the floating reference makes Tray an owner of the menu; the unref in the destructor
  // balances it.
  g_object_ref_sink(impl_->menu);
  for (const auto& item : o.items) {
    GtkWidget* widget = nullptr;
    switch (item.kind) {
      case TrayItem::Kind::separator:
        widget = gtk_separator_menu_item_new();
        break;
      case TrayItem::Kind::check:
        widget = gtk_check_menu_item_new_with_label(item.text.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked ? TRUE : FALSE);
        break;
      case TrayItem::Kind::plain:
        widget = gtk_menu_item_new_with_label(item.text.c_str());
        break;
    }
    // Separators take the enabled flag too.
    gtk_widget_set_sensitive(widget, item.enabled ? TRUE : FALSE);
    gtk_menu_shell_append(GTK_MENU_SHELL(impl_->menu), widget);
    gtk_widget_show(widget);
    if (item.kind != TrayItem::Kind::separator) {
      Impl::Entry entry{widget, 0};
      entry.activate_handler =
          g_signal_connect_data(widget, "activate", G_CALLBACK(on_activate), new Click{impl_.get(), item.id},
                                free_click, GConnectFlags{});
      impl_->items.emplace(item.id, entry);
    }
  }
  impl_->indicator =
      app_indicator_new(o.id.c_str(), o.icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  app_indicator_set_title(impl_->indicator, o.title.c_str());
  app_indicator_set_menu(impl_->indicator, GTK_MENU(impl_->menu));
  app_indicator_set_status(impl_->indicator, APP_INDICATOR_STATUS_ACTIVE);
}

Tray::~Tray() {
  if (impl_->indicator != nullptr) {
    // The icon is set passive, which hides it, before the indicator is released.
    app_indicator_set_status(impl_->indicator, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(impl_->indicator);
  }
  if (impl_->menu != nullptr) {
    // Handlers are disconnected first, so nothing during the menu's destruction reaches Impl, and
    // their Clicks are freed.
    for (auto& [id, entry] : impl_->items) g_signal_handler_disconnect(entry.widget, entry.activate_handler);
    gtk_widget_destroy(impl_->menu);
    g_object_unref(impl_->menu);
  }
}

void Tray::set_item_text(const std::string& id, const std::string& text) {
  if (auto it = impl_->items.find(id); it != impl_->items.end())
    gtk_menu_item_set_label(GTK_MENU_ITEM(it->second.widget), text.c_str());
}

void Tray::set_item_checked(const std::string& id, bool checked) {
  auto it = impl_->items.find(id);
  // Ids of plain items are ignored here, so only check items change state.
  if (it == impl_->items.end() || !GTK_IS_CHECK_MENU_ITEM(it->second.widget)) return;
  // GTK activates a check item whose state changes; that is not the user's click.
  g_signal_handler_block(it->second.widget, it->second.activate_handler);
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(it->second.widget), checked ? TRUE : FALSE);
  g_signal_handler_unblock(it->second.widget, it->second.activate_handler);
}

void Tray::set_item_enabled(const std::string& id, bool enabled) {
  if (auto it = impl_->items.find(id); it != impl_->items.end())
    gtk_widget_set_sensitive(it->second.widget, enabled ? TRUE : FALSE);
}

void Tray::set_icon(const std::filesystem::path& icon) {
  // The title is passed as the icon's description.
  app_indicator_set_icon_full(impl_->indicator, icon.c_str(), impl_->options.title.c_str());
}

void Tray::set_title(const std::string& title) {
  app_indicator_set_title(impl_->indicator, title.c_str());
}

}  // namespace vigil::platform::gui
