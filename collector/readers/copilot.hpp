#pragma once
// The two Copilot sources: VS Code's Copilot Chat session files (activity only; they carry no
// token counts) and the Copilot command-line tool's event logs (activity, working folder and one
// usage record per "session.usage_record" event). Neither reader keeps state between reads, and
// neither fails: what it cannot use it skips.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "collector/records.hpp"

namespace vigil {

// A ".json" or ".jsonl" file directly inside a folder named "chatSessions" or
// "emptyWindowChatSessions".
bool is_chat_session_file(const std::filesystem::path& path);

// One chat session file, read whole: touches the session at each request's time (and at its
// creation once a request is inside the look-back), with entrypoint "vscode" and the workspace
// folder as cwd.
void read_vscode_chat_session(const std::filesystem::path& path, std::string_view bytes, RecordSink& sink);

// The workspace folder of a chat session file, from "workspace.json" two folders up.
std::optional<std::string> chat_workspace_folder(const std::filesystem::path& path);

// The path a "file://" URI names, percent-decoded; none for another scheme or bytes that are not
// UTF-8.
std::optional<std::string> decode_file_uri(std::string_view text);

// One line of a Copilot CLI "events.jsonl", without its line end. The session is the folder that
// holds the file.
void parse_copilot_cli_line(std::string_view line, const std::filesystem::path& path, RecordSink& sink);

}  // namespace vigil
