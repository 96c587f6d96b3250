#pragma once
// SQLiteCpp reports failures by throwing; the collector reports them as values. Wrap each
// store operation once, at its boundary, so the SQLite message becomes the error text.
#include <SQLiteCpp/Exception.h>
#include <sqlite3.h>

#include <filesystem>
#include <type_traits>
#include <utility>

#include "base/result.hpp"

namespace vigil {

template <class T>
struct ResultOf {
  using type = Result<T>;
};
template <class T>
struct ResultOf<Result<T>> {
  using type = Result<T>;
};

// Runs f, turning SQLite and file-system exceptions into errors. f may return a plain value or a
// Result of its own, which is passed through as it is.
template <class F>
auto sql_guard(F&& f) -> typename ResultOf<std::invoke_result_t<F>>::type {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
      std::forward<F>(f)();
      return {};
    } else {
      return std::forward<F>(f)();
    }
  } catch (const SQLite::Exception& e) {
    // A damaged store fails every later use the same way; its own kind lets the caller replace it.
    // A store another connection held for longer than the wait is not damaged, nor read-only.
    const int code = e.getErrorCode() & 0xff;
    if (code == SQLITE_BUSY) return fail(ErrorKind::store_busy, e.what());
    const bool corrupt = code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
    return fail(corrupt ? ErrorKind::store_corrupt : ErrorKind::store, e.what());
  } catch (const std::filesystem::filesystem_error& e) {
    return fail(ErrorKind::io, e.code().message());
  }
}

}  // namespace vigil
