#pragma once
// A profile step that only puts the profile's content-capture policy into effect: what a sync
// pass needs of the profile until the full profile refresh (account, look-back) replaces it.
// Includes Asio: for task bodies' .cpp files only.
#include <asio/awaitable.hpp>

#include <string>

#include "app/api/api_error.hpp"

namespace vigil::app {

struct Engine;

// GET the profile; apply its content-capture policy. The request's error unchanged; a lost
// collector reply as "Local data error: ...".
asio::awaitable<api::ApiResult<void>> refresh_policy(Engine& engine, std::string token);

}  // namespace vigil::app
