#pragma once
// Errors are values: every fallible operation returns Result<T>. An error carries a kind, which
// callers branch on (retry later, sign out, tell the user the input was wrong), and a sentence,
// which is what a caller shows or logs: the underlying SQLite, file-system or decoder message,
// or one of Vigil's own fixed sentences.
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace vigil {

enum class ErrorKind {
  invalid_input,  // what the caller handed over is malformed or not allowed
  not_found,      // the thing asked for does not exist (here, or any more)
  io,             // a file, folder, process or display could not be used
  foreign,        // the file is another user's, or other users may write it: not read as the user's
  store,          // the local SQLite store failed
  store_corrupt,  // the local SQLite store is damaged (SQLite says corrupt, or not a database)
  store_busy,     // another connection held the local SQLite store for longer than the wait
  offline,        // the service could not be reached at all
  service,        // the service answered, with an error
  signed_out,     // the service no longer accepts this device's sign-in
  locked,         // the system keyring is locked, and wasn't unlocked for this call
  cancelled,      // the work was called off before it finished
  internal,       // Vigil's own machinery failed (a crashed job, a run time that would not start)
};

std::string_view error_kind_name(ErrorKind kind);

struct Error {
  ErrorKind kind = ErrorKind::internal;
  std::string message;

  friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;

// Result<void> reads better as Status at call sites that only succeed or fail.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(ErrorKind kind, std::string message) {
  return std::unexpected<Error>(Error{kind, std::move(message)});
}

}  // namespace vigil

// Early return of a failed Result from a function whose own result is any Result type:
//
//   VIGIL_TRY(tx.begin());                        // a Status, or a Result whose value is unused
//   VIGIL_TRY_ASSIGN(auto rows, load_rows(db));   // rows is the value itself
//
// Plain statements rather than GNU statement expressions, so they build under -Wpedantic.
#define VIGIL_TRY_CONCAT_INNER(a, b) a##b
#define VIGIL_TRY_CONCAT(a, b) VIGIL_TRY_CONCAT_INNER(a, b)
#define VIGIL_TRY_NAME VIGIL_TRY_CONCAT(vigil_try_result_, __LINE__)

#define VIGIL_TRY(expr)                                            \
  do {                                                             \
    if (auto vigil_try_result = (expr); !vigil_try_result)         \
      return std::unexpected(std::move(vigil_try_result).error()); \
  } while (false)

#define VIGIL_TRY_ASSIGN(decl, expr)                                              \
  auto VIGIL_TRY_NAME = (expr);                                                   \
  if (!VIGIL_TRY_NAME) return std::unexpected(std::move(VIGIL_TRY_NAME).error()); \
  decl = *std::move(VIGIL_TRY_NAME)
