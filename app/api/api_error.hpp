#pragma once
// The error of every service request. Callers branch on `kind`, and on `status` and `error_code`
// where a refusal needs its own handling; `message` is the sentence the UI shows and never
// something to search.
//
//   signed_out  a 401: this device's sign-in is gone. "This device was signed out of Harborlume."
//   offline     no answer, a 429, or a status outside 200-299 and 400-499: try again later, after
//               `retry_after` seconds when the service named a time
//   service     the service refused (any other 4xx), or sent an answer this version cannot use:
//               needs the user's attention
//   invalid_input  the service's answer holds a value Vigil must not take: only the token
//               exchange's, for a device id it can't keep (answers.hpp)
//   cancelled   the call was dropped before it ended; never shown
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "base/result.hpp"

namespace vigil::api {

struct ApiError {
  ErrorKind kind = ErrorKind::offline;
  std::string message;
  std::uint16_t status = 0;                  // the answer's status; 0 when none arrived or the fault is ours
  std::string error_code;                    // the answer's "error" member when it was a text
  std::optional<std::uint64_t> retry_after;  // whole seconds; only an offline error carries one

  Error error() const { return Error{kind, message}; }
  friend bool operator==(const ApiError&, const ApiError&) = default;
};

template <class T>
using ApiResult = std::expected<T, ApiError>;

inline constexpr const char* kSignedOutText = "This device was signed out of Harborlume.";

inline std::unexpected<ApiError> signed_out() {
  return std::unexpected(ApiError{ErrorKind::signed_out, kSignedOutText, 401, {}, {}});
}
inline std::unexpected<ApiError> offline(std::string text, std::uint16_t status = 0,
                                         std::optional<std::uint64_t> retry_after = {}) {
  return std::unexpected(ApiError{ErrorKind::offline, std::move(text), status, {}, retry_after});
}
// A refusal or an answer that cannot be used; `status` and `error_code` come from the answer when
// there was one.
inline std::unexpected<ApiError> attention(std::string text, std::uint16_t status = 0,
                                           std::string error_code = {}) {
  return std::unexpected(ApiError{ErrorKind::service, std::move(text), status, std::move(error_code), {}});
}

}  // namespace vigil::api
