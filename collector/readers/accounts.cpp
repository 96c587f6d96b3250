#include "collector/readers/accounts.hpp"

#include <SQLiteCpp/Statement.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>

#include "base/whitespace.hpp"
#include "collector/judged_sqlite.hpp"
#include "collector/readers/file_bytes.hpp"
#include "collector/readers/json_doc.hpp"
#include "collector/readers/path_text.hpp"

namespace vigil {

namespace fs = std::filesystem;
using namespace json;

namespace {

constexpr std::size_t kMaxTokenPayload = 65536;
constexpr std::size_t kPlanChars = 100;

// Overwrites a text that held a secret before its memory is given back.
struct Wiped {
  std::string& text;
  ~Wiped() { OPENSSL_cleanse(text.data(), text.size()); }
};

// The first `n` characters of UTF-8 text.
std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && chars++ == n)
      return std::string(text.substr(0, i));
  }
  return std::string(text);
}

// One member of a strict record: a member named twice makes the record unreadable.
bool note_once(bool& seen) {
  if (seen) return false;
  seen = true;
  return true;
}

// A record member that may be a text or null; anything else, or a text that is not UTF-8, makes
// the record unreadable.
bool read_text_member(const JsonReader& reader, od::value& value, std::optional<std::string>& out) {
  bool is_null = false;
  if (value.is_null().get(is_null) == simdjson::SUCCESS && is_null) return true;
  const auto text = reader.text(value);
  if (!text) return false;
  out.emplace(*text);
  return true;
}

// The key of a record's member; none for a key the record cannot know. False when the key is
// not well-formed.
bool member_key(od::field& field, std::optional<std::string_view>& key) {
  bool well_formed = false;
  key = field_key(field, well_formed);
  return well_formed;
}

// Reads `names` of an object as optional texts, strictly. Other members are ignored.
template <std::size_t N>
bool read_text_record(const JsonReader& reader, od::object& object,
                      const std::array<std::string_view, N>& names,
                      std::array<std::optional<std::string>, N>& out) {
  std::array<bool, N> seen{};
  for (auto item : object) {
    od::field field;
    if (std::move(item).get(field) != simdjson::SUCCESS) return false;
    std::optional<std::string_view> key;
    if (!member_key(field, key)) return false;
    for (std::size_t i = 0; i < N; ++i) {
      if (key != names[i]) continue;
      if (!note_once(seen[i])) return false;
      od::value value = field.value();
      if (!read_text_member(reader, value, out[i])) return false;
    }
  }
  return true;
}

// The single member `name` of a strict record whose value is an object or null: `on_object` reads
// the object. False when the record is unreadable.
template <class F>
bool read_record_member(od::object& object, std::string_view name, F&& on_object) {
  bool seen = false;
  for (auto item : object) {
    od::field field;
    if (std::move(item).get(field) != simdjson::SUCCESS) return false;
    std::optional<std::string_view> key;
    if (!member_key(field, key)) return false;
    if (key != name) continue;
    if (!note_once(seen)) return false;
    od::value value = field.value();
    bool is_null = false;
    if (value.is_null().get(is_null) == simdjson::SUCCESS && is_null) continue;
    auto inner = as_object(value);
    if (!inner || !on_object(*inner)) return false;
  }
  return true;
}

// Base64 in either alphabet, up to the first "=", trailing bits dropped; none for any other byte.
std::optional<std::string> decode_base64_any(std::string_view text) {
  const std::size_t end = std::min(text.find('='), text.size());
  std::string std_form;
  Wiped wipe{std_form};
  std_form.reserve(end + 3);
  for (std::size_t i = 0; i < end; ++i) {
    const char c = text[i];
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/') {
      std_form.push_back(c);
    } else if (c == '-') {
      std_form.push_back('+');
    } else if (c == '_') {
      std_form.push_back('/');
    } else {
      return std::nullopt;
    }
  }
  // A lone last character holds fewer than eight bits: nothing to emit from it.
  if (std_form.size() % 4 == 1) std_form.pop_back();
  const std::size_t padding = (4 - std_form.size() % 4) % 4;
  std_form.append(padding, '=');
  std::string bytes(std_form.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                reinterpret_cast<const unsigned char*>(std_form.data()),
                                static_cast<int>(std_form.size()));
  if (n < 0) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(n) - padding);
  return bytes;
}

std::optional<std::string> text_of(od::value& value) {
  const auto text = as_string(value);
  if (!text) return std::nullopt;
  return std::string(*text);
}

// A claim from the namespace object, else the claims' top level, else the dotted top-level key;
// the first place that holds the name decides, whatever its type.
std::optional<std::string> claim_text(od::object& claims, std::string_view name) {
  if (auto space = object_member(claims, kOpenAiAuthClaims)) {
    if (auto value = member(*space, name)) return text_of(*value);
  }
  if (auto value = member(claims, name)) return text_of(*value);
  std::string dotted(kOpenAiAuthClaims);
  dotted.append(".").append(name);
  if (auto value = member(claims, dotted)) return text_of(*value);
  return std::nullopt;
}

std::optional<ToolAccount> claude_account_from(std::string_view bytes, bool& readable) {
  readable = false;
  // The file also keeps the prompt history, as cut as Claude Code left it: only the account's own
  // texts are read, so only they must be UTF-8.
  JsonReader reader;
  auto* doc = reader.open_skimmed(bytes);
  if (!doc) return std::nullopt;
  auto file = root_object(*doc);
  if (!file) return std::nullopt;
  constexpr std::array<std::string_view, 7> kNames = {
      "emailAddress",     "accountUuid", "organizationUuid", "billingType",
      "organizationType", "seatTier",    "userRateLimitTier"};
  std::optional<std::array<std::optional<std::string>, 7>> oauth;
  const bool ok = read_record_member(*file, "oauthAccount", [&](od::object& object) {
    oauth.emplace();
    return read_text_record(reader, object, kNames, *oauth);
  });
  if (!ok) return std::nullopt;
  readable = true;
  if (!oauth) return std::nullopt;

  auto& [email, account_id, org_id, billing, org_type, seat, rate_tier] = *oauth;
  ToolAccount account{"claude_code", email, account_id, org_id, std::nullopt};
  if (!org_type && !seat && !rate_tier) {
    account.plan = billing;
  } else {
    std::string plan;
    for (const auto* part : {&org_type, &seat, &rate_tier}) {
      if (!*part) continue;
      if (!plan.empty()) plan.push_back('|');
      plan.append(**part);
    }
    account.plan = first_chars(plan, kPlanChars);
  }
  if (!account.email && !account.account_id) return std::nullopt;
  return account;
}

}  // namespace

std::optional<ToolAccount> read_codex_account(const fs::path& codex_home) {
  auto bytes = read_file_bytes(codex_home / "auth.json", kAccountFileCap, true);
  if (!bytes) return std::nullopt;
  // The file holds live tokens: only the identity token is taken out, and every copy is wiped.
  Wiped wipe_file{*bytes};
  std::string token;
  Wiped wipe_token{token};
  bool have_token = false;
  JsonReader reader;
  auto* doc = reader.open(*bytes);
  std::optional<od::object> file;
  if (doc) file = root_object(*doc);
  const bool ok = file && read_record_member(*file, "tokens", [&](od::object& tokens) {
                    std::array<std::optional<std::string>, 1> out;
                    if (!read_text_record(reader, tokens, std::array<std::string_view, 1>{"id_token"}, out))
                      return false;
                    have_token = out[0].has_value();
                    if (have_token) token = std::move(*out[0]);
                    return true;
                  });
  reader.wipe();
  if (!ok || !have_token) return std::nullopt;
  return codex_claims_account(token);
}

std::optional<ToolAccount> codex_claims_account(std::string_view id_token) {
  const std::size_t first = id_token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view payload = id_token.substr(first + 1);
  payload = payload.substr(0, payload.find('.'));
  if (payload.size() > kMaxTokenPayload) return std::nullopt;
  auto bytes = decode_base64_any(payload);
  if (!bytes) return std::nullopt;
  Wiped wipe{*bytes};

  JsonReader reader;
  auto* doc = reader.open(*bytes);
  if (!doc) return std::nullopt;
  auto claims = root_object(*doc);
  if (!claims) return std::nullopt;
  ToolAccount account{"codex", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  if (const auto email = string_member(*claims, "email")) account.email.emplace(*email);
  account.account_id = claim_text(*claims, "chatgpt_account_id");
  account.org_id = claim_text(*claims, "chatgpt_workspace_id");
  if (!account.org_id) account.org_id = claim_text(*claims, "organization_id");
  account.plan = claim_text(*claims, "chatgpt_plan_type");
  reader.wipe();
  if (!account.email && !account.account_id) return std::nullopt;
  return account;
}

std::optional<ToolAccount> read_claude_account(const fs::path& home, const fs::path& parent) {
  bool readable = false;
  if (const auto bytes = read_file_bytes(home / ".claude.json", kAccountFileCap, true)) {
    auto account = claude_account_from(*bytes, readable);
    if (readable) return account;
  }
  // Without a parent the name alone would be looked up in the working folder.
  if (parent.empty()) return std::nullopt;
  const auto bytes = read_file_bytes(parent / ".claude.json", kAccountFileCap, true);
  if (!bytes) return std::nullopt;
  return claude_account_from(*bytes, readable);
}

std::string cursor_db_uri(const fs::path& db_path) {
  std::string uri = "file:";
  for (const char c : db_path.native()) {
    switch (c) {
      case '%':
        uri += "%25";
        break;
      case '?':
        uri += "%3f";
        break;
      case '#':
        uri += "%23";
        break;
      default:
        uri.push_back(c);
    }
  }
  uri += "?immutable=1";
  return uri;
}

std::optional<ToolAccount> read_cursor_account(const fs::path& cursor_dir) {
  const fs::path path = cursor_dir / "User" / "globalStorage" / "state.vscdb";
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  const JudgedSqliteOpens judged;
  try {
    SQLite::Database db(cursor_db_uri(path), SQLite::OPEN_READONLY | SQLite::OPEN_URI);
    auto email = read_item_value(db, "cursorAuth/cachedEmail");
    if (judged.refused() || !email || email->find('@') == std::string::npos) return std::nullopt;
    ToolAccount account{"cursor", std::move(email), std::nullopt, std::nullopt, std::nullopt};
    if (const auto plan = read_item_value(db, "cursorAuth/stripeMembershipType")) {
      account.plan = first_chars(*plan, kPlanChars);
    }
    return account;
  } catch (const SQLite::Exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> read_item_value(SQLite::Database& db, std::string_view key) {
  try {
    SQLite::Statement query(db, "SELECT value FROM ItemTable WHERE key = ?1");
    query.bind(1, std::string(key));
    if (!query.executeStep()) return std::nullopt;
    const SQLite::Column column = query.getColumn(0);
    if (column.getType() != SQLite::TEXT) return std::nullopt;
    std::string_view text(column.getText(), static_cast<std::size_t>(column.getBytes()));
    if (!is_valid_utf8(text)) return std::nullopt;
    text = trim_space(text);
    while (!text.empty() && text.front() == '"') text.remove_prefix(1);
    while (!text.empty() && text.back() == '"') text.remove_suffix(1);
    text = trim_space(text);
    if (text.empty()) return std::nullopt;
    return std::string(text);
  } catch (const SQLite::Exception&) {
    return std::nullopt;
  }
}

}  // namespace vigil
