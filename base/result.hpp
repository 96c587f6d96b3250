#pragma once
// Errors are values: every fallible operation returns Result<T>. The message is the text a
// caller shows or logs (the underlying SQLite, file-system or decoder message, or one of the
// collector's own fixed sentences).
#include <expected>
#include <string>
#include <utility>

namespace vigil {

struct Error {
  std::string message;

  friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;

// Result<void> reads better as Status at call sites that only succeed or fail.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error{std::move(message)});
}

}  // namespace vigil
