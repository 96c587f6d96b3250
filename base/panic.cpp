/*
 * Turns exceptions that escape a thread, job or task into PanicInfo records and delivers them to
 * one process-wide hook. `panic` throws a Panic carrying its message and source location.
 * `panic_boundary` and the terminate handler catch it, and `describe_panic` rethrows it to sort it
 * by type. `report_panic` copies the hook under a mutex, calls it outside the lock, and uses a
 * per-thread flag to drop reports raised from inside the hook. Thread names are kept per thread
 * and also handed to the operating system.
 */
#include "base/panic.hpp"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utf8proc.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include <fmt/format.h>

namespace vigil {
namespace {

// Empty until name_current_thread runs on this thread; current_thread_name then falls back to
// "main" or "unnamed".
thread_local std::string t_thread_name;
// True while this thread runs the hook, so a report from within the hook is dropped instead of
// recursing.
thread_local bool t_in_hook = false;

// The panic hook is process-wide by nature: every thread's boundary reports to the same one.
struct HookSlot {
  std::mutex mutex;
  PanicHook hook = default_panic_hook;
};

HookSlot& hook_slot() {
  // Built on first use, which C++ makes thread-safe, so any thread may report first.
  static HookSlot slot;
  return slot;
}

bool is_white_space(utf8proc_int32_t cp) {
  // Tab, line feeds, form feed, carriage return and NEL are control characters to Unicode, not
  // separators, so they are matched by hand.
  if (cp == 0x09 || cp == 0x0A || cp == 0x0B || cp == 0x0C || cp == 0x0D || cp == 0x85) return true;
  auto cat = utf8proc_category(cp);
  return cat == UTF8PROC_CATEGORY_ZS || cat == UTF8PROC_CATEGORY_ZL || cat == UTF8PROC_CATEGORY_ZP;
}

}  // namespace

Panic::Panic(std::string message, std::source_location where) : message_(std::move(message)), where_(where) {}

void panic(std::string message, std::source_location where) {
  throw Panic(std::move(message), where);
}

PanicInfo describe_panic(std::exception_ptr e) {
  PanicInfo info;
  info.thread = current_thread_name();
  try {
    std::rethrow_exception(e);
  } catch (const Panic& p) {
    info.payload = p.message();
    info.location = fmt::format("{}:{}:{}", p.where().file_name(), p.where().line(), p.where().column());
  } catch (const std::exception& ex) {
    info.payload = ex.what();
  } catch (...) {
  }
  return info;
}

std::string panic_message(const std::optional<std::string>& payload) {
  if (!payload) return "unknown panic";
  std::string_view text = *payload;
  // With no backquote, find gives npos and substr keeps the whole text.
  text = text.substr(0, text.find('`'));

  // Walk the characters once: remember where the 300th ends and where the last non-space ends.
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  // cut300 starts at the full size so shorter texts keep every character; with "ab  ",
  // last_non_space ends at 2 and cut300 at 4, giving "ab".
  std::size_t pos = 0, count = 0, cut300 = text.size(), last_non_space = 0;
  while (pos < text.size()) {
    utf8proc_int32_t cp = -1;
    auto n = utf8proc_iterate(bytes + pos, static_cast<utf8proc_ssize_t>(text.size() - pos), &cp);
    std::size_t len = n > 0 ? static_cast<std::size_t>(n) : 1;  // a stray byte counts as one
    pos += len;
    if (cp < 0 || !is_white_space(cp)) last_non_space = pos;
    if (++count == 300) cut300 = pos;
  }
  return std::string(text.substr(0, std::min(cut300, last_non_space)));
}

PanicHook take_panic_hook() {
  auto& slot = hook_slot();
  std::lock_guard lock(slot.mutex);
  // The default is left in place, so the slot always holds a callable.
  return std::exchange(slot.hook, default_panic_hook);
}

void set_panic_hook(PanicHook hook) {
  auto& slot = hook_slot();
  std::lock_guard lock(slot.mutex);
  slot.hook = hook ? std::move(hook) : default_panic_hook;
}

void report_panic(const PanicInfo& info) {
  if (t_in_hook) return;  // a panic inside the hook itself goes no further
  t_in_hook = true;
  PanicHook hook;
  {
    auto& slot = hook_slot();
    std::lock_guard lock(slot.mutex);
    // Copied under the lock and called after it is released, so a hook that calls set_panic_hook
    // does not block on this same mutex.
    hook = slot.hook;
  }
  try {
    hook(info);
  } catch (...) {
  }
  // Anything the hook throws is swallowed above, so the flag is always cleared.
  t_in_hook = false;
}

void default_panic_hook(const PanicInfo& info) {
  std::string line = fmt::format("thread '{}' panicked at {}:\n{}\n", info.thread,
                                 info.location.value_or("unknown"), info.payload.value_or("unknown panic"));
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

bool panic_boundary(const std::function<void()>& fn) noexcept {
  try {
    fn();
    return true;
  } catch (...) {
    report_panic(describe_panic(std::current_exception()));
    return false;
  }
}

void install_terminate_handler() {
  std::set_terminate([] {
    if (auto e = std::current_exception()) {
      report_panic(describe_panic(e));
    } else {
      report_panic(
          PanicInfo{"terminate called without an active exception", std::nullopt, current_thread_name()});
    }
    std::abort();
  });
}

void name_current_thread(std::string_view name) {
  t_thread_name = std::string(name);
  // The kernel keeps at most 15 bytes; debuggers and ps show that much.
  std::string os_name(name.substr(0, 15));
  pthread_setname_np(pthread_self(), os_name.c_str());
}

std::string current_thread_name() {
  if (!t_thread_name.empty()) return t_thread_name;
  // On Linux only the process's first thread has a thread id equal to the process id.
  if (static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid()) return "main";
  return "unnamed";
}

}  // namespace vigil
