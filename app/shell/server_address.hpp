#pragma once
// The address check lives with the service client; the shell uses it for stored settings.
#include "app/api/server_address.hpp"

namespace vigil::app {
using api::check_server_address;
}  // namespace vigil::app
