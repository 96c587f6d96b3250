#pragma once
// The bodies of the account commands: sign-out, the tool accounts and their class, and the
// content-capture policy. Each answers the JSON the page receives, or an error whose message is
// the sentence the page shows. Refusals are told apart by their status and the service's parsed
// "error" member, never by searching a sentence; the service's own texts (notes, details) reach
// the page only as JSON strings. Includes Asio: for the .cpp files of tasks only.
#include <asio/awaitable.hpp>
#include <string>

#include "base/json.hpp"
#include "base/result.hpp"

namespace vigil::app {

struct Engine;

inline constexpr const char* kSignedOutAnswer = "You're signed out.";
inline constexpr const char* kRevokeMissed =
    "Signed out here. Harborlume couldn't be reached, so remove this device from the dashboard too.";
inline constexpr std::size_t kMaxAccountRefBytes = 200;
inline constexpr std::size_t kMaxExemptionReasonChars = 500;

// Revokes the token at the service, then always signs out here. Answers null, or the sentence
// above when the service may not have let the device go.
asio::awaitable<Json> logout(Engine& engine);

// The service's tool-account records (the member "accounts", else the whole answer).
asio::awaitable<Result<Json>> tool_accounts(Engine& engine);

// Sends the class ("work" or "personal") of one account, then refreshes the personal accounts.
asio::awaitable<Result<Json>> set_account_class(Engine& engine, std::string account_ref,
                                                std::string account_class);

// The member's content-capture choice, and the exemption request and its withdrawal. Each puts
// the policy from the answer into effect, refreshes the profile and publishes the state.
asio::awaitable<Result<Json>> set_content_preference(Engine& engine, bool enabled);
asio::awaitable<Result<Json>> request_exemption(Engine& engine, std::string reason);
asio::awaitable<Result<Json>> withdraw_exemption(Engine& engine);

// The reason as sent: trimmed of white space, then cut to its first 500 characters.
std::string exemption_reason(std::string_view reason);

// Whether the text is an account reference: 1 to 200 ASCII letters, digits, "-" or "_".
bool is_account_ref(std::string_view text);

}  // namespace vigil::app
