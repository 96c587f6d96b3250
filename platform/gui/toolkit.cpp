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

Status init_toolkit(const std::string& program_id, const std::string& display_name) {
  g_set_prgname(program_id.c_str());
  g_set_application_name(display_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return fail(ErrorKind::io, "cannot open display");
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
