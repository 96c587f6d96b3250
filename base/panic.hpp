#pragma once
// Panics: a broken invariant is thrown as `Panic` and caught only at thread, job and task
// boundaries, where `panic_boundary` hands it to the process-wide panic hook. Errors that a
// user or caller can act on are values (vigil::Result), never panics.
#include <exception>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace vigil {

class Panic : public std::exception {
 public:
  Panic(std::string message, std::source_location where);
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const { return message_; }
  const std::source_location& where() const { return where_; }

 private:
  std::string message_;
  std::source_location where_;
};

[[noreturn]] void panic(std::string message, std::source_location where = std::source_location::current());

// What the hook learns of one panic.
struct PanicInfo {
  std::optional<std::string> payload;   // the text it carried; none when it carried no text
  std::optional<std::string> location;  // "file:line:column"; none when unknown
  std::string thread;                   // see current_thread_name()
};

// Describes the exception `e` as raised on the calling thread: a Panic with its message and
// location, another standard exception with its what() and no location, anything else with
// no text at all.
PanicInfo describe_panic(std::exception_ptr e);

// The short text of a payload: "unknown panic" for none; else the text before its first
// backquote, trailing Unicode white space removed, at most 300 characters.
std::string panic_message(const std::optional<std::string>& payload);

using PanicHook = std::function<void(const PanicInfo&)>;

// The process-wide hook (one per process, like the terminate handler it backs). The default
// writes the panic to standard error.
PanicHook take_panic_hook();
void set_panic_hook(PanicHook hook);
void report_panic(const PanicInfo& info);
// The hook that is installed when nothing else is: one line on standard error.
void default_panic_hook(const PanicInfo& info);

// Runs `fn`; an exception escaping it is reported as a panic and goes no further. Returns
// false when `fn` panicked.
bool panic_boundary(const std::function<void()>& fn) noexcept;

// Logs an uncaught exception (or a bare std::terminate) through the hook before the process
// ends.
void install_terminate_handler();

// Thread names as panics report them: the name given with name_current_thread, else "main"
// on the process's first thread and "unnamed" on any other.
void name_current_thread(std::string_view name);
std::string current_thread_name();

}  // namespace vigil
