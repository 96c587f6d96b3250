#pragma once
// What the program reads out of the service's answers. TokenResponse, Me and Accepted (with their
// parts User and Workspace) are read by one strict rule, decode_answer: the value is an object
// whose named members have the right JSON types (an array holding exactly the members' values in
// table order reads the same), other members are ignored, a missing or null optional member is
// none, and integers are numbers written without fraction or exponent, never negative, within
// range. Any failure is the service error "Harborlume sent an answer this version can't read.".
// ContentAnswer is read member by member by parse_accepted, which tolerates more.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/api/api_error.hpp"
#include "base/json.hpp"

namespace vigil::api {

inline constexpr const char* kUnreadableAnswerText = "Harborlume sent an answer this version can't read.";
inline constexpr const char* kUnexpectedAnswerText = "Unexpected answer.";
inline constexpr const char* kUnkeepableDeviceIdText =
    "Harborlume answered the sign-in with a device id Vigil can't keep (it isn't text Vigil can store), so "
    "nothing was signed in or saved. Try signing in again; if this keeps happening, the fault lies with "
    "Harborlume.";

struct User {
  std::string email;
  std::optional<std::string> name;
  friend bool operator==(const User&, const User&) = default;
};

struct Workspace {
  std::string id;
  std::string name;
  friend bool operator==(const Workspace&, const Workspace&) = default;
};

// The answer of the token exchange.
struct TokenResponse {
  std::string token;  // the device token: a secret, never logged or shown
  std::string device_id;
  User user;
  Workspace workspace;
  std::optional<std::string> ingest_url;
  friend bool operator==(const TokenResponse&, const TokenResponse&) = default;
};

// The profile.
struct Me {
  User user;
  Workspace workspace;
  Json content_capture;  // the content-capture policy, whole as sent (null included); must be present
  std::uint32_t lookback_days = 0;
  friend bool operator==(const Me&, const Me&) = default;
};

// The member "accepted" of the answer to a usage batch: rows the service took per list.
struct Accepted {
  std::uint64_t sessions = 0;
  std::uint64_t usage_hourly = 0;
  std::uint64_t commits = 0;
  std::uint64_t pr_links = 0;
  friend bool operator==(const Accepted&, const Accepted&) = default;
};

// The answer to a content upload.
struct ContentAnswer {
  std::vector<std::string> retry_item_ids;  // in answer order
  // accepted + not_captured; none when that sum does not fit 64 bits, which no count of items
  // sent can match.
  std::optional<std::uint64_t> handled;

  // Whether the answer accounts for exactly `sent` items: handled plus the retry ids, with
  // checked sums.
  bool accounts_for(std::size_t sent) const;
  friend bool operator==(const ContentAnswer&, const ContentAnswer&) = default;
};

template <class Record>
ApiResult<Record> decode_answer(const Json& answer);
template <>
ApiResult<TokenResponse> decode_answer<TokenResponse>(const Json& answer);
template <>
ApiResult<Me> decode_answer<Me>(const Json& answer);
template <>
ApiResult<Accepted> decode_answer<Accepted>(const Json& answer);

// The token exchange's answer from its text, read as decode_answer reads it. A device id that
// Vigil can't keep is the invalid_input error kUnkeepableDeviceIdText: one the keyring would not
// read as itself (platform::is_keyring_name: empty, too long, not UTF-8, or with a NUL or another
// control character), and a string at which the parse of the text stopped for what it holds
// (nlohmann refuses bytes that are not UTF-8, overlong forms among them, and an escaped half of a
// UTF-16 surrogate pair). A device id that is no text (null, a number, a word that is no JSON), a
// text that ends after the name "device_id" or inside its value, and a text whose parse stopped
// elsewhere are the service error kUnreadableAnswerText, as one that is no JSON at all.
ApiResult<TokenResponse> read_token_answer(std::string_view text);

// Fails with the service error "Unexpected answer." unless the answer is an object whose
// "accepted" is a non-negative integer that fits 64 bits. retry_item_ids: the string elements of
// that member when it is an array; not_captured counts only when it is a non-negative integer.
ApiResult<ContentAnswer> parse_accepted(const Json& answer);

}  // namespace vigil::api
