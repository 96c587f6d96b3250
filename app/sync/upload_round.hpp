#pragma once
// One upload round: for every tool in tool order, each pending usage batch to the ingest endpoint,
// acknowledged in the store only when the service took exactly the rows sent; then, while the
// session allows texts (capture on, personal accounts known: SignInSession::text_filter) and the
// store was reset for the session's token (store_not_reset_for in engine.hpp is false), the tool's
// queued retry items and its pending captured texts, without the texts of personal accounts' sessions
// (matched by the session id as stored). Both are asked before every upload of texts, so turning capture off
// or marking an account personal reaches a round under way; a round whose sign-in has ended sends and settles
// nothing more and ends as over (sign_in_over). The first failure ends the round; what it acknowledged stays.
// Includes Asio: for task bodies' .cpp files only.
#include <asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/api/api_error.hpp"

namespace vigil::app {

struct Engine;
class SignInSession;

inline constexpr std::size_t kRetryChunk = 200;                // entries per retry upload
inline constexpr std::uint64_t kRetryLifetimeMs = 86'400'000;  // since an entry was first queued

inline constexpr const char* kFewerRowsText = "Harborlume accepted fewer rows than were sent. Retrying.";
inline constexpr const char* kFewerItemsText = "Harborlume accepted fewer items than were sent. Retrying.";

struct RoundReport {
  bool settled = false;  // at least one batch was acknowledged or one retry chunk accounted for
};

// What a round or a pass ends with once the sign-in it runs for is over (signed out, or signed in
// again): nothing more goes out or is settled with its token, and nothing is shown for it.
api::ApiError sign_in_over();

// Milliseconds since 1970, for the retry queue's times.
using WallClockMs = std::function<std::uint64_t()>;

asio::awaitable<api::ApiResult<RoundReport>> upload_round(Engine& engine,
                                                          std::shared_ptr<SignInSession> session,
                                                          WallClockMs now_ms);

// Whether an entry first queued at `queued_at` has had its lifetime by `now` (both ms since 1970).
// One stamped later than `now` (the wall clock was set back since) has not.
bool retry_expired(std::uint64_t queued_at, std::uint64_t now);

// The retry upload's body: {"schema":1,"tool":<tool>,"items":[<items as first sent>]}.
std::string retry_body(std::string_view tool, const std::vector<std::string>& items);

}  // namespace vigil::app
