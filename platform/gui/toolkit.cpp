/*
 * Wraps GTK's single main loop. init_toolkit records its thread in the shared MainLoop, and
 * run_main_loop marks it ended when gtk_main returns, waking every waiter. Work from other threads
 * reaches the loop as heap-allocated std::function objects handed to GLib sources, whose destroy
 * functions free them.
 */
#include "platform/gui/toolkit.hpp"

#include "platform/quit_signals.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace vigil::platform::gui {
namespace {

// The one main loop of the process and whether it still turns; waiters for a hand-over are woken
// when it ends, so nobody waits for work that will never run.
struct MainLoop {
  std::mutex mutex;
  std::condition_variable changed;
  std::thread::id thread;
  // Set once, after gtk_main returns, and never cleared.
  bool ended = false;
};

MainLoop& main_loop() {
  static MainLoop loop;
  return loop;
}

gboolean run_posted(gpointer data) noexcept {
  (*static_cast<std::function<void()>*>(data))();
  // The source runs once; GLib then calls free_posted on the same pointer.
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
  std::lock_guard lock(main_loop().mutex);
  // Stored under the lock because on_main_thread reads it from other threads.
  main_loop().thread = std::this_thread::get_id();
  return {};
}

void run_main_loop() {
  gtk_main();
  auto& loop = main_loop();
  {
    std::lock_guard lock(loop.mutex);
    loop.ended = true;
  }
  loop.changed.notify_all();
}

void quit_main_loop() {
  gtk_main_quit();
}

Status on_quit_signal(std::function<void()> handler) {
  VIGIL_TRY_ASSIGN(const int caught, catch_quit_signals());
  g_unix_fd_add_full(
      G_PRIORITY_HIGH, caught, G_IO_IN,
      [](gint, GIOCondition, gpointer data) noexcept -> gboolean {
        // Draining first leaves the descriptor unreadable, so the source fires again only on a new
        // signal; G_SOURCE_CONTINUE keeps it installed.
        drain_quit_signals();
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_CONTINUE;
      },
      new std::function<void()>(std::move(handler)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  return {};
}

bool on_main_thread() {
  std::lock_guard lock(main_loop().mutex);
  return main_loop().thread == std::this_thread::get_id();
}

void post_to_main(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)), free_posted);
}

bool run_on_main_and_wait(const std::function<void()>& fn) {
  auto& loop = main_loop();
  {
    std::lock_guard lock(loop.mutex);
    if (loop.ended) return false;
  }
  // On the main thread a hand-over would wait for a turn of the very loop this call is blocking,
  // so fn runs at once.
  if (on_main_thread()) {
    fn();
    return true;
  }
  // The closure may run after this call returned, so done is shared. It holds fn and loop by
  // reference and touches fn only after seeing done false under the mutex.
  auto done = std::make_shared<bool>(false);
  post_to_main([&fn, done, &loop] {
    {
      std::lock_guard lock(loop.mutex);
      if (*done) return;  // the waiter gave up; `fn` may be gone
    }
    fn();
    {
      std::lock_guard lock(loop.mutex);
      *done = true;
    }
    loop.changed.notify_all();
  });
  std::unique_lock lock(loop.mutex);
  loop.changed.wait(lock, [&] { return *done || loop.ended; });
  // ran is false only when the loop ended before the closure finished fn.
  const bool ran = *done;
  *done = true;  // a hand-over still queued after the loop ended must not run `fn`
  return ran;
}

bool set_default_window_icon(std::string_view png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return false;
  const bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()),
                                               png.size(), nullptr) != FALSE;
  // The loader is closed even when the write failed, finishing it before it is released.
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr) != FALSE;
  // The pixbuf belongs to the loader, so it is handed to GTK before the loader's reference is
  // dropped.
  GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf != nullptr) gtk_window_set_default_icon(pixbuf);
  g_object_unref(loader);
  return pixbuf != nullptr;
}

}  // namespace vigil::platform::gui
