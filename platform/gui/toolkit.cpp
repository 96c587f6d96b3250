#include "platform/gui/toolkit.hpp"

#include <gtk/gtk.h>

namespace vigil::platform::gui {
namespace {

gboolean run_posted(gpointer data) noexcept {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) noexcept {
  delete static_cast<std::function<void()>*>(data);
}

}  // namespace

Status init_toolkit() {
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open display");
  return {};
}

void run_main_loop() {
  gtk_main();
}

void quit_main_loop() {
  gtk_main_quit();
}

void post_to_main(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)), free_posted);
}

}  // namespace vigil::platform::gui
