/*
 * Maps each ErrorKind to the enumerator's own name as text, for logs and messages that must name
 * the kind.
 */
#include "base/result.hpp"

namespace vigil {

std::string_view error_kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::invalid_input:
      return "invalid_input";
    case ErrorKind::not_found:
      return "not_found";
    case ErrorKind::io:
      return "io";
    case ErrorKind::foreign:
      return "foreign";
    case ErrorKind::store:
      return "store";
    case ErrorKind::store_corrupt:
      return "store_corrupt";
    case ErrorKind::store_busy:
      return "store_busy";
    case ErrorKind::offline:
      return "offline";
    case ErrorKind::service:
      return "service";
    case ErrorKind::signed_out:
      return "signed_out";
    case ErrorKind::locked:
      return "locked";
    case ErrorKind::cancelled:
      return "cancelled";
    case ErrorKind::internal:
      return "internal";
  }
  // Reached only by a value outside the listed enumerators, for instance one cast from an integer;
  // it is reported as "internal".
  return "internal";
}

}  // namespace vigil
