#pragma once
// The accounts three assistants are signed in with, read from their own files and never written:
// Claude Code's ".claude.json", Codex's "auth.json" (only the identity claims of its id token; no
// other member is kept) and Cursor's "state.vscdb". Each reader gives one account or nothing, and
// none reports an error: whatever is missing or malformed simply gives nothing. So does a file
// another user has a hand in: every file is opened judged (judged_open.hpp, judged_sqlite.hpp), and
// a refused one counts as missing.
#include <SQLiteCpp/Database.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "collector/records.hpp"

namespace vigil {

// The member of Codex's identity-token claims that holds the account's claims (also the prefix of
// their dotted top-level form).
inline constexpr std::string_view kOpenAiAuthClaims = "https://api.openai.com/auth";

// The JSON account files are read only as regular files (never through a link) of at most this size.
inline constexpr std::uintmax_t kAccountFileCap = 64u << 20;

// codex_home/"auth.json" → the claims of tokens.id_token.
std::optional<ToolAccount> read_codex_account(const std::filesystem::path& codex_home);

// The e-mail, account, workspace or organisation and plan claims of an identity token. The token's
// signature is not checked: these are hints about who is signed in, not proof.
std::optional<ToolAccount> codex_claims_account(std::string_view id_token);

// home/".claude.json", or parent/".claude.json" when the first is missing or unreadable (not when it
// is readable but signed out). An empty `parent` stands for none.
std::optional<ToolAccount> read_claude_account(const std::filesystem::path& home,
                                               const std::filesystem::path& parent);

// The cached e-mail and membership of dir/"User/globalStorage/state.vscdb", opened read-only as
// immutable (no locks, no journal).
std::optional<ToolAccount> read_cursor_account(const std::filesystem::path& cursor_dir);

// The SQLite URI that opens `db_path` read-only as immutable. "%" is escaped before "?" and "#", so
// the path's own bytes can never name another file.
std::string cursor_db_uri(const std::filesystem::path& db_path);

// One value of the editor's key-value table, trimmed of white space and of double quotes around it;
// none when absent, empty, or not UTF-8 text.
std::optional<std::string> read_item_value(SQLite::Database& db, std::string_view key);

}  // namespace vigil
